/*
 * Checks the exact bytes and target names that a copy puts on the clipboard. The ClipboardBlocks
 * tests take the builders alone: the PNG density chunk, the bitmap with its headers and the file
 * references. The ClipboardTest ones then run whole copies against a fake clipboard and compare
 * its targets with the output of those same builders, so a wrong builder shows up only in the
 * first group. Failed copies must leave the clipboard untouched, which is read from its text or
 * its count of offers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "output/clipboard.h"
#include "platform/fake/fake_clipboard.h"
#include "support/german_locale.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace lv;
using output::Bytes;
using Names = std::vector<std::string>;

namespace {

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clip = std::make_shared<platform::fake::FakeClipboard>();
  }

  // One colour throughout, with three different channel values, so that swapped channels show and
  // an equal image can be made again for the expected bytes.
  imaging::Image image(int w, int h, std::uint8_t alpha = 255) {
    imaging::Image img(w, h);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
      img.rgba[i] = 10;
      img.rgba[i + 1] = 20;
      img.rgba[i + 2] = 30;
      img.rgba[i + 3] = alpha;
    }
    return img;
  }
  fs::path write(const std::string& name, const Bytes& b) {
    fs::path p = home.root() / name;
    test::write_file(p, std::string(b.begin(), b.end()));
    return p;
  }

  test::TempHome home;
  std::shared_ptr<platform::fake::FakeClipboard> clip;
};

// Reads a little-endian number; at + 3 must lie inside b. The top byte is widened to unsigned
// before the shift, as a value of 128 or more moved up 24 bits would not fit an int.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

}  // namespace

TEST(ClipboardBlocks, DpiChunkIsInsertedAfterIhdrWithItsCrc) {
  auto png = imaging::encode_png_rgb(imaging::Image(2, 2));
  ASSERT_TRUE(png);
  Bytes out = output::add_png_dpi_chunk(*png);
  // A PNG chunk is 4 bytes of length, 4 of type, the data and 4 of CRC: with 9 bytes of data that
  // makes 21.
  ASSERT_EQ(out.size(), png->size() + 21);
  // 0x0EC4 is 3780 pixels per metre, about 96 per inch, given for both axes; the 1 after them
  // names the metre as the unit.
  const Bytes expected = {0, 0, 0, 9, 'p', 'H', 'Y', 's', 0, 0, 0x0E, 0xC4, 0, 0, 0x0E, 0xC4, 1,
                          0x95, 0x2B, 0x0E, 0x1B};  // CRC computed independently
  // The 8-byte signature and the 25 bytes of IHDR end at 33, and PNG wants pHYs before the image
  // data.
  EXPECT_EQ(Bytes(out.begin() + 33, out.begin() + 54), expected);
  EXPECT_TRUE(imaging::decode_png(out));
  // Not a PNG with IHDR: unchanged; already with pHYs: unchanged.
  Bytes junk(40, 7);
  // 40 bytes are long enough to hold a signature and IHDR, so the content and not the length has
  // to decide.
  EXPECT_EQ(output::add_png_dpi_chunk(junk), junk);
  EXPECT_EQ(output::add_png_dpi_chunk(out), out);
}

TEST(ClipboardBlocks, DibHeaderStrideAndWhiteBlend) {
  imaging::Image img(1, 2);
  // Row 0: opaque (R 10, G 20, B 30); row 1: fully transparent.
  img.rgba = {10, 20, 30, 255, 10, 20, 30, 0};
  Bytes dib = output::rgba_to_dib(img);
  ASSERT_EQ(dib.size(), 40u + 4 * 2);  // stride 4: three pixel bytes and one zero
  EXPECT_EQ(le32(dib, 0), 40u);
  EXPECT_EQ(le32(dib, 4), 1u);
  // A negative height means that rows run from top to bottom, so the pixels need no flipping.
  EXPECT_EQ(static_cast<std::int32_t>(le32(dib, 8)), -2);
  EXPECT_EQ(dib[12] | (dib[13] << 8), 1);
  EXPECT_EQ(dib[14] | (dib[15] << 8), 24);
  EXPECT_EQ(le32(dib, 16), 0u);
  EXPECT_EQ(le32(dib, 20), 0u);
  // The same 3780 pixels per metre as in the PNG chunk, so both formats claim one size.
  EXPECT_EQ(le32(dib, 24), 3780u);
  EXPECT_EQ(le32(dib, 28), 3780u);
  // Pixels are stored blue first. The bitmap has no alpha, so the transparent pixel turns white,
  // and each row is filled up to a multiple of four bytes.
  EXPECT_EQ(Bytes(dib.begin() + 40, dib.end()), (Bytes{30, 20, 10, 0, 255, 255, 255, 0}));
  // Half alpha: (c*128 + 255*127) / 255, remainder dropped.
  imaging::Image half(1, 1);
  half.rgba = {0, 100, 255, 128};
  Bytes h = output::rgba_to_dib(half);
  // Blue 255 stays 255; green is (12800 + 32385) / 255 = 177 with the remainder dropped; red is
  // 32385 / 255 = 127.
  EXPECT_EQ(Bytes(h.begin() + 40, h.begin() + 43), (Bytes{255, 177, 127}));
}

TEST(ClipboardBlocks, LargeDibMatchesRowByRow) {
  imaging::Image img(1001, 1003);
  // The values wrap at 256 and differ between neighbouring pixels and rows, alpha included, so a
  // pixel taken from the wrong place is noticed.
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>(i * 7);
  Bytes dib = output::rgba_to_dib(img);
  // 3003 bytes of pixels round up to 3004. Without that one byte each row would start further off
  // than the last, which the middle and bottom rows reveal.
  const std::size_t stride = (1001 * 3 + 3) / 4 * 4;
  for (int y : {0, 500, 1002}) {
    for (int x : {0, 1000}) {
      const auto* p = img.pixel(x, y);
      const std::uint8_t* d = dib.data() + 40 + y * stride + x * 3;
      EXPECT_EQ(d[0], (p[2] * p[3] + 255 * (255 - p[3])) / 255) << x << "," << y;
      EXPECT_EQ(d[2], (p[0] * p[3] + 255 * (255 - p[3])) / 255) << x << "," << y;
    }
  }
}

TEST(ClipboardBlocks, BmpFileHeaderAndFileReferences) {
  Bytes dib = output::rgba_to_dib(imaging::Image(2, 2));
  Bytes bmp = output::dib_to_bmp(dib);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(le32(bmp, 2), bmp.size());
  // Pixels start after the 14-byte file header and the 40-byte bitmap header.
  EXPECT_EQ(le32(bmp, 10), 54u);
  // A bare "#" would start a fragment and a bare "%" an escape, so both are encoded, while slashes
  // stay. Other alphabets are encoded byte by byte from UTF-8.
  EXPECT_EQ(output::file_uri("/home/u/Pictures/a b#%.png"), "file:///home/u/Pictures/a%20b%23%25.png");
  EXPECT_EQ(output::file_uri("/캡처.png"), "file:///%EC%BA%A1%EC%B2%98.png");
  auto s = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  // The URI list ends its line with CR LF; the GNOME form puts the action on a line of its own and
  // has no line end after the URI.
  EXPECT_EQ(s(output::uri_list("/a/b.png")), "file:///a/b.png\r\n");
  EXPECT_EQ(s(output::gnome_copied_files("/a/b.png")), "copy\nfile:///a/b.png");
}

TEST_F(ClipboardTest, ImageFileTargetsWithAndWithoutFileReferences) {
  auto png = imaging::encode_png_rgb(image(3, 2));
  ASSERT_TRUE(png);
  fs::path p = write("shot.png", *png);
  ASSERT_TRUE(output::copy_image_file_to_clipboard(*clip, p.string(), true).ok());
  EXPECT_EQ(clip->target_names(),
            (Names{"text/uri-list", "x-special/gnome-copied-files", "image/bmp", "image/png"}));
  // image/png is the file's own bytes plus the pHYs chunk.
  EXPECT_EQ(clip->data("image/png"), output::add_png_dpi_chunk(*png));
  EXPECT_EQ(clip->data("image/png")->size(), png->size() + 21);
  auto uris = clip->data("text/uri-list");
  // The path is compared unescaped, which holds as long as the temporary folder's name needs no
  // encoding.
  EXPECT_EQ(std::string(uris->begin(), uris->end()), "file://" + p.string() + "\r\n");
  auto bmp = clip->data("image/bmp");
  ASSERT_TRUE(bmp);
  EXPECT_EQ(*bmp, output::dib_to_bmp(output::rgba_to_dib(image(3, 2))));

  // The second copy replaces the first: targets left over from it would show in the list.
  ASSERT_TRUE(output::copy_image_file_to_clipboard(*clip, p.string(), false).ok());
  EXPECT_EQ(clip->target_names(), (Names{"image/bmp", "image/png"}));
}

// A file just saved, with its bytes in hand: the same targets, from those bytes (the file
// is not read: here it holds other bytes), and a missing file is still an error.
TEST_F(ClipboardTest, SavedPngInHandIsOfferedWithoutReadingTheFile) {
  auto png = imaging::encode_png_rgb(image(3, 2));
  ASSERT_TRUE(png);
  fs::path p = write("saved.png", Bytes{1, 2, 3});
  ASSERT_TRUE(output::copy_png_file_to_clipboard(*clip, p.string(), *png, 3, 2, true).ok());
  EXPECT_EQ(clip->target_names(),
            (Names{"text/uri-list", "x-special/gnome-copied-files", "image/bmp", "image/png"}));
  EXPECT_EQ(clip->data("image/png"), output::add_png_dpi_chunk(*png));
  EXPECT_EQ(*clip->data("image/bmp"), output::dib_to_bmp(output::rgba_to_dib(image(3, 2))));
  const std::string missing = (home.root() / "gone.png").string();
  EXPECT_EQ(output::copy_png_file_to_clipboard(*clip, missing, *png, 3, 2, true).error(), "file not found: " + missing);
}

TEST_F(ClipboardTest, NonPngContentIsNeverOfferedRawAsPng) {
  // A JPEG under a .png name: decoded by content and offered as a real PNG.
  auto jpeg = imaging::encode_jpeg(image(8, 8), 90);
  ASSERT_TRUE(jpeg);
  fs::path j = write("actually-jpeg.png", *jpeg);
  ASSERT_TRUE(output::copy_image_file_to_clipboard(*clip, j.string(), false).ok());
  auto png = clip->data("image/png");
  ASSERT_TRUE(png);
  EXPECT_TRUE(imaging::is_png(*png));
  EXPECT_TRUE(imaging::decode_png(*png));
  // Bytes that decode as no image: only the file reference.
  fs::path junk = write("junk.png", Bytes{'n', 'o', 'p', 'e'});
  ASSERT_TRUE(output::copy_image_file_to_clipboard(*clip, junk.string(), false).ok());
  // The file reference is offered although the caller passed false, since otherwise the copy would
  // have nothing to offer.
  EXPECT_EQ(clip->target_names(), (Names{"text/uri-list", "x-special/gnome-copied-files"}));
}

TEST_F(ClipboardTest, RgbaCopyReturnsThePlacedPngAndChecksTheLength) {
  auto img = image(4, 3, 0);
  auto r = output::copy_rgba_to_clipboard(*clip, img.rgba, 4, 3);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(clip->target_names(), (Names{"image/bmp", "image/png"}));
  EXPECT_EQ(clip->data("image/png"), *r);
  // The PNG keeps transparency; the bitmap is white there.
  auto back = imaging::decode_png(*r);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixel(0, 0)[3], 0);
  auto bmp = clip->data("image/bmp");
  // Byte 54 is the first pixel's blue: 30 at alpha 0 blends to 255.
  EXPECT_EQ((*bmp)[54], 255);

  const int offers = clip->offers;
  // 4 x 3 pixels take 48 bytes, so 47 and 49 are tried: a buffer that is too long is refused like
  // one that is too short.
  for (std::size_t len : {img.rgba.size() - 1, img.rgba.size() + 1}) {
    PixelBytes buf(len, 255);
    auto bad = output::copy_rgba_to_clipboard(*clip, buf, 4, 3);
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error(), "rgba size mismatch");
  }
  // In 32-bit arithmetic this size times four wraps to 0 and would match the empty buffer.
  EXPECT_FALSE(output::copy_rgba_to_clipboard(*clip, {}, 0x40000000, 0x40000000));
  EXPECT_EQ(clip->offers, offers);
}

TEST_F(ClipboardTest, FileReferenceAndTextTargets) {
  fs::path v = write("clip.mp4", Bytes{1, 2, 3});
  // The three bytes are no video: the copy offers a reference and does not depend on the content.
  ASSERT_TRUE(output::copy_file_to_clipboard(*clip, v.string()).ok());
  EXPECT_EQ(clip->target_names(), (Names{"text/uri-list", "x-special/gnome-copied-files"}));
  ASSERT_TRUE(output::set_clipboard_text(*clip, "").ok());
  EXPECT_EQ(clip->text(), "");
  ASSERT_TRUE(output::set_clipboard_text(*clip, "😀 한글").ok());
  EXPECT_EQ(clip->text(), "😀 한글");
  // Text takes the place of the file reference offered before it.
  EXPECT_TRUE(clip->target_names().empty());
}

TEST_F(ClipboardTest, ImageFileLineIsTheSameUnderAGermanLocale) {
  test::GermanLocale de;
  ASSERT_TRUE(de.ok()) << "de_DE.UTF-8 is missing (scripts/setup makes it)";
  auto png = imaging::encode_png_rgb(image(1500, 1000));
  fs::path p = write("big.png", *png);
  // Capturing starts before the copy, which prints the line. German writes a decimal comma, so
  // number formatting that followed the locale would give "1,5M".
  testing::internal::CaptureStdout();
  ASSERT_TRUE(output::copy_image_file_to_clipboard(*clip, p.string(), false).ok());
  std::string line = testing::internal::GetCapturedStdout();
  EXPECT_NE(line.find("(1500×1000, 1.5M px)"), std::string::npos) << line;
}

TEST_F(ClipboardTest, DeviceOrFifoUnderAnImageNameIsNeverRead) {
  fs::path fifo = home.root() / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Reading /dev/zero never ends and the FIFO has no writer. The link shows that the kind of the
  // target counts, and even with file references asked for, nothing is offered.
  fs::create_symlink("/dev/zero", home.root() / "zero.png");
  for (const fs::path& p : {fifo, home.root() / "zero.png"})
    EXPECT_EQ(output::copy_image_file_to_clipboard(*clip, p.string(), true).error(), "file read failed: not a regular file") << p;
  EXPECT_EQ(clip->offers, 0);
}

TEST_F(ClipboardTest, ErrorsLeaveTheClipboardAsItWas) {
  ASSERT_TRUE(output::set_clipboard_text(*clip, "before").ok());
  const std::string missing = (home.root() / "gone.png").string();
  EXPECT_EQ(output::copy_image_file_to_clipboard(*clip, missing, true).error(), "file not found: " + missing);
  EXPECT_EQ(output::copy_file_to_clipboard(*clip, missing).error(), "file not found: " + missing);

  fs::path v = write("v.gif", Bytes{1});
  // The two switches stand for different stages: another program holding the clipboard, then a
  // refusal to empty it. Each is reset before the next, so that every error has one cause.
  clip->held_by_other = true;
  EXPECT_EQ(output::copy_file_to_clipboard(*clip, v.string()).error(), "OpenClipboard: held by another program");
  EXPECT_EQ(output::set_clipboard_text(*clip, "x").error(), "OpenClipboard: held by another program");
  clip->held_by_other = false;
  clip->refuse_owner = true;
  EXPECT_EQ(output::set_clipboard_text(*clip, "x").error(), "EmptyClipboard failed");
  clip->refuse_owner = false;
  // Read after all five failed copies: the text set at the start must have survived them.
  EXPECT_EQ(clip->text(), "before");
}
