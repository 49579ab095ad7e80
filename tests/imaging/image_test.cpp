#include "imaging/image.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace lv::imaging {
namespace {

Image gradient(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
      p[2] = 77;
      p[3] = static_cast<std::uint8_t>((x + y) % 2 ? 255 : 128);
    }
  return img;
}

TEST(Png, RoundTripKeepsEveryPixelAndTheHeaderGivesTheSize) {
  Image img = gradient(37, 19);
  auto png = encode_png(img);
  ASSERT_TRUE(png) << png.error();
  EXPECT_TRUE(is_png(*png));
  EXPECT_EQ(png_size(*png), std::make_pair(37, 19));
  auto back = decode_png(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->rgba, img.rgba);
  // RGB encoding drops alpha; decoding gives it back opaque.
  auto rgb = decode_png(*encode_png_rgb(img));
  EXPECT_EQ(rgb->pixel(3, 4)[3], 255);
  EXPECT_EQ(rgb->pixel(3, 4)[0], img.pixel(3, 4)[0]);
}

TEST(Png, BadInputGivesErrorsNotCrashes) {
  std::vector<std::uint8_t> junk = {1, 2, 3};
  EXPECT_EQ(decode_png(junk).error(), "decode: not a PNG");
  auto png = *encode_png(gradient(10, 10));
  png.resize(png.size() / 2);
  EXPECT_FALSE(decode_png(png));
  EXPECT_FALSE(decode_image(junk));
  EXPECT_FALSE(encode_png(Image()));
}

// Heap memory in use (arenas and mapped blocks).
std::size_t heap_in_use() {
  struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A file whose rows stop early fails in the middle of reading them; what the reading took
// is given back (a tall image's row table was lost on that road: 8 bytes per row).
TEST(Png, RowsThatStopEarlyLeaveNoMemoryBehind) {
  std::vector<std::uint8_t> png = *encode_png(gradient(1, 4));
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put(20, 999999);  // rows of one pixel (libpng allows a million), only 4 of them in the data
  put(29, static_cast<std::uint32_t>(::crc32(0, png.data() + 12, 17)));
  (void)decode_png(png);  // the first call may leave the allocator's own reserves
  const std::size_t before = heap_in_use();
  for (int i = 0; i < 3; ++i) {
    auto r = decode_png(png);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_LT(heap_in_use(), before + (1u << 20)) << "grew by " << heap_in_use() - before;
}

TEST(Png, InterlacedImagesDecodeWhole) {
  // Adam7, 3 x 3, colour type 2 (RGB), every pixel (x*80, y*80, 7), written by hand.
  Image want(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      auto* p = want.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 80);
      p[1] = static_cast<std::uint8_t>(y * 80);
      p[2] = 7;
      p[3] = 255;
    }
  // The Adam7 passes of a 3 x 3 image: 1 (0,0); 2 and 3 empty; 4 (2,0); 5 (0,2) (2,2);
  // 6 (1,0) then (1,2); 7 the whole row 1. Each row of a pass starts with filter byte 0.
  std::vector<std::uint8_t> raw;
  auto row = [&](std::initializer_list<std::pair<int, int>> px) {
    raw.push_back(0);
    for (auto [x, y] : px) {
      raw.push_back(static_cast<std::uint8_t>(x * 80));
      raw.push_back(static_cast<std::uint8_t>(y * 80));
      raw.push_back(7);
    }
  };
  row({{0, 0}});
  row({{2, 0}});
  row({{0, 2}, {2, 2}});
  row({{1, 0}});
  row({{1, 2}});
  row({{0, 1}, {1, 1}, {2, 1}});
  std::vector<std::uint8_t> z(compressBound(raw.size()));
  uLongf zlen = z.size();
  ASSERT_EQ(::compress(z.data(), &zlen, raw.data(), raw.size()), Z_OK);
  z.resize(zlen);
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    auto be = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) png.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
    };
    be(static_cast<std::uint32_t>(data.size()));
    std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    be(static_cast<std::uint32_t>(::crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
  };
  chunk("IHDR", {0, 0, 0, 3, 0, 0, 0, 3, 8, 2, 0, 0, 1});
  chunk("IDAT", z);
  chunk("IEND", {});
  auto img = decode_png(png);
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->rgba, want.rgba);
}

// A well-formed header (its CRC made right) that claims more than the pixel cap is refused
// by the cap, before any pixel memory is taken.
TEST(Png, HeaderOverThePixelCapIsRefused) {
  auto with_size = [](std::uint32_t w, std::uint32_t h) {
    auto png = *encode_png(gradient(2, 2));
    auto put = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put(16, w);
    put(20, h);
    // The IHDR chunk's CRC covers its type and data (bytes 12..28) and follows them.
    put(29, static_cast<std::uint32_t>(::crc32(0, png.data() + 12, 17)));
    return png;
  };
  EXPECT_EQ(decode_png(with_size(65536, 65536)).error(), "decode: image too large");
  EXPECT_EQ(decode_png(with_size(16385, 16384)).error(), "decode: image too large");
  EXPECT_EQ(decode_image(with_size(65536, 65536)).error(), "decode: image too large");
  // A small size with the right CRC passes the header and fails on the data that is missing.
  auto small = decode_png(with_size(300, 200));
  EXPECT_FALSE(small);
  EXPECT_NE(small.error(), "decode: image too large");
}

TEST(Jpeg, RoundTripIsClose) {
  Image img = gradient(64, 48);
  auto jpg = encode_jpeg(img, 90);
  ASSERT_TRUE(jpg) << jpg.error();
  auto back = decode_image(*jpg);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 64);
  EXPECT_NEAR(back->pixel(40, 30)[0], img.pixel(40, 30)[0], 12);
  EXPECT_EQ(back->pixel(40, 30)[3], 255);
}

// A GIF written with giflib: a 4 x 3 screen whose first frame (2 x 2 at 1,1) has one
// transparent pixel; a second frame that the decoder must not use.
std::vector<std::uint8_t> small_gif(int screen_w = 4, int screen_h = 3, int frame_w = 2) {
  std::vector<std::uint8_t> out;
  auto write = [](GifFileType* f, const GifByteType* b, int n) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(f->UserData);
    v->insert(v->end(), b, b + n);
    return n;
  };
  int err = 0;
  GifFileType* f = EGifOpen(&out, write, &err);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(f, true);
  EGifPutScreenDesc(f, screen_w, screen_h, 2, 0, map);
  GraphicsControlBlock gcb{};
  gcb.TransparentColor = 3;
  GifByteType ext[4];
  int n = EGifGCBToExtension(&gcb, ext);
  EGifPutExtension(f, GRAPHICS_EXT_FUNC_CODE, n, ext);
  EGifPutImageDesc(f, 1, 1, frame_w, frame_w, false, nullptr);
  if (frame_w != 2) {  // only the descriptor: the decoder must refuse it before any row
    EGifCloseFile(f, &err);
    GifFreeMapObject(map);
    return out;
  }
  GifPixelType row0[2] = {0, 1}, row1[2] = {2, 3};
  EGifPutLine(f, row0, 2);
  EGifPutLine(f, row1, 2);
  EGifPutImageDesc(f, 0, 0, 1, 1, false, nullptr);
  GifPixelType other[1] = {1};
  EGifPutLine(f, other, 1);
  EGifCloseFile(f, &err);
  GifFreeMapObject(map);
  return out;
}

TEST(Gif, FirstFrameOnItsScreenWithTransparency) {
  auto gif = small_gif();
  auto img = imaging::decode_image(gif);
  ASSERT_TRUE(img) << img.error();
  ASSERT_EQ(img->width, 4);
  ASSERT_EQ(img->height, 3);
  auto px = [&](int x, int y) {
    const auto* p = img->pixel(x, y);
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(0, 0), (std::vector<int>{0, 0, 0, 0}));  // outside the frame, not the second frame's green
  EXPECT_EQ(px(1, 1), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(px(2, 1), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(px(1, 2), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(px(2, 2), (std::vector<int>{0, 0, 0, 0}));  // the transparent index
  auto cut = gif;
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(imaging::decode_image(cut));
  EXPECT_FALSE(imaging::decode_gif(std::vector<std::uint8_t>{'G', 'I', 'F'}));
}

// A frame whose data stops inside its first row leaves giflib an error code it has no text
// for; the refusal still says what happened.
TEST(Gif, AFrameCutShortIsRefusedWithAText) {
  const std::vector<std::uint8_t> cut = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00,
      0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x4e, 0x86, 0x00};
  auto img = decode_image(cut);
  ASSERT_FALSE(img);
  EXPECT_TRUE(img.error().starts_with("decode: ")) << img.error();
  EXPECT_GT(img.error().size(), std::string("decode: ").size());
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The display time of a GIF: its frames' delays added up; what does not decode to its end
// has none.
TEST(Gif, DurationIsTheSumOfTheFrameDelays) {
  // Three frames of 10, 25 and 7 hundredths (ImageMagick's writing), the first delay's block
  // standing before the loop extension.
  const auto three = file_bytes(std::filesystem::path(LV_SOURCE_DIR) / "tests/imaging/fixtures/three_frames.gif");
  ASSERT_FALSE(three.empty());
  auto cut = three;
  cut.resize(cut.size() - 5);  // the last frame's data stops inside its first block
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    double secs;
  } cases[] = {
      {"three frames", three, 0.42},
      {"last frame cut short", cut, 0.0},
      {"header only", {three.begin(), three.begin() + 13}, 0.0},
      {"frames without a delay", small_gif(), 0.0},
      {"a frame larger than its data", small_gif(4, 3, 65535), 0.0},
      {"not a GIF", {'G', 'I', 'F', '8', '7'}, 0.0},
      {"nothing", {}, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(imaging::gif_duration_secs(c.bytes), c.secs) << c.name;
}

// The file form reads only a regular file: a FIFO in its place would never end.
TEST(Gif, FileDurationReadsRegularFilesOnly) {
  const auto fixture = std::filesystem::path(LV_SOURCE_DIR) / "tests/imaging/fixtures/three_frames.gif";
  EXPECT_DOUBLE_EQ(imaging::gif_file_duration_secs(fixture), 0.42);
  const auto dir = std::filesystem::temp_directory_path() / ("lv-gif-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "pipe.gif").c_str(), 0600), 0);
  EXPECT_DOUBLE_EQ(imaging::gif_file_duration_secs(dir / "pipe.gif"), 0.0);
  EXPECT_DOUBLE_EQ(imaging::gif_file_duration_secs(dir), 0.0);
  EXPECT_DOUBLE_EQ(imaging::gif_file_duration_secs(dir / "missing.gif"), 0.0);
  std::filesystem::remove_all(dir);
}

TEST(Gif, ScreenOrFrameOverThePixelCapIsRefused) {
  for (auto gif : {small_gif(65535, 65535), small_gif(4, 3, 65535)}) {
    auto img = imaging::decode_gif(gif);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), "decode: image too large");
  }
}

TEST(Geometry, CropClipsResizeAveragesFitKeepsAspect) {
  Image img = gradient(10, 10);
  Image c = crop(img, 8, -2, 5, 5);
  EXPECT_EQ(c.width, 2);
  EXPECT_EQ(c.height, 3);
  EXPECT_EQ(c.pixel(0, 0)[0], img.pixel(8, 0)[0]);
  EXPECT_TRUE(crop(img, 20, 20, 5, 5).empty());

  Image flat(4, 4);
  for (int i = 0; i < 16; ++i) flat.rgba[i * 4] = (i % 2) ? 200 : 100;
  Image half = resize(flat, 2, 2);
  EXPECT_EQ(half.pixel(0, 0)[0], 150);
  EXPECT_EQ(resize(img, 25, 5).width, 25);

  Image f = fit_within(Image(1920, 1080), 320, 320);
  EXPECT_EQ(f.width, 320);
  EXPECT_EQ(f.height, 180);
  EXPECT_EQ(fit_within(img, 100, 100).width, 10);  // never enlarges
}

TEST(Pixels, OverBlends) {
  Image base(2, 1);
  for (auto& b : base.rgba) b = 255;
  Image top(1, 1);
  top.rgba = {0, 0, 0, 128};
  composite_over(base, top, 1, 0);
  EXPECT_EQ(base.pixel(0, 0)[0], 255);
  EXPECT_NEAR(base.pixel(1, 0)[0], 127, 1);
  EXPECT_EQ(base.pixel(1, 0)[3], 255);
}

}  // namespace
}  // namespace lv::imaging
