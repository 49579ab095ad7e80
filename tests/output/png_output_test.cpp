/*
 * Checks how images become PNG files: which colour type is chosen, how a free file name is found,
 * and what is left on disk after success or failure. Most tests build a small image with solid(),
 * save it at one fixed moment so that names collide on purpose, then read the file back and
 * compare pixels or list the folder. Tests that expect a literal timestamp set the time zone to
 * UTC first, since names are made from local time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "output/png_output.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace lv;
using lv::output::Bytes;

namespace {

// Only alpha is uniform. Red follows x and green follows y, so swapped or shifted pixels show in a
// round trip. The products wrap past 255: x = 7 gives 280, stored as 24.
imaging::Image solid(int w, int h, std::uint8_t a) {
  imaging::Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 40);
      p[1] = static_cast<std::uint8_t>(y * 40);
      p[2] = 200;
      p[3] = a;
    }
  return img;
}

// Byte 25 follows the 8-byte signature, the chunk's length and type (8), width and height (8) and
// the bit depth at byte 24. 2 means RGB and 6 RGBA; -1 marks data too short to tell.
int colour_type(const Bytes& png) { return png.size() > 25 ? png[25] : -1; }

Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// 1,800,000,000 seconds is 2027-01-15 08:00:00 UTC, hence the stamp 20270115-080000 in the tests.
// The extra 42 milliseconds must not show in a name.
std::chrono::system_clock::time_point fixed_time() {
  return std::chrono::system_clock::from_time_t(1'800'000'000) + std::chrono::milliseconds(42);
}

}  // namespace

TEST(EncodePng, OpaqueIsRgbAnyTranslucencyIsRgba) {
  struct Case {
    const char* name;
    std::uint8_t base_alpha;
    std::optional<std::uint8_t> one_pixel_alpha;
    int colour_type;
  };
  const Case cases[] = {
      {"all 255", 255, std::nullopt, 2},
      {"one 254 at the end", 255, 254, 6},
      {"fully transparent", 0, std::nullopt, 6},
  };
  for (const auto& c : cases) {
    auto img = solid(5, 4, c.base_alpha);
    // (4, 3) is the last pixel of the 5 by 4 image, so a scan that stops early would take the
    // image for opaque and drop its alpha.
    if (c.one_pixel_alpha) img.pixel(4, 3)[3] = *c.one_pixel_alpha;
    auto png = output::encode_png(img);
    ASSERT_TRUE(png) << c.name << ": " << png.error();
    EXPECT_EQ(colour_type(*png), c.colour_type) << c.name;
    EXPECT_EQ((*png)[24], 8) << c.name;  // bit depth
    // No pHYs in files.
    std::string s(png->begin(), png->end());
    EXPECT_EQ(s.find("pHYs"), std::string::npos) << c.name;
    // Round trip keeps every channel.
    auto back = imaging::decode_png(*png);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->rgba, img.rgba) << c.name;
  }
}

// One translucent pixel anywhere (first, inside or at the end of a block, the odd tail)
// is seen; colour bytes never count.
TEST(FullyOpaque, OneTranslucentPixelAnywhereCounts) {
  // The sizes sit on and around multiples of 512: 513 is one over, 1025 is 2 * 512 + 1 and 4099 is
  // 8 * 512 + 3. This covers images shorter than a block, exact blocks and leftovers.
  for (int pixels : {1, 7, 512, 513, 1025, 4099}) {
    imaging::Image img(pixels, 1);
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    EXPECT_TRUE(output::fully_opaque(img)) << pixels;
    // For a single pixel, all three positions are 0; for 7 they are 0, 3 and 6.
    for (int at : {0, pixels / 2, pixels - 1}) {
      auto one = img;
      one.pixel(at, 0)[3] = 254;
      EXPECT_FALSE(output::fully_opaque(one)) << pixels << " " << at;
    }
  }
}

TEST(EncodePng, RefusesWrongBufferLengthAndEmptyImages) {
  auto img = solid(3, 3, 255);
  // Nine pixels need 36 bytes and 35 are left. The encoder must notice this from the length
  // instead of reading past the end.
  img.rgba.pop_back();
  EXPECT_FALSE(output::encode_png(img));
  imaging::Image empty;
  EXPECT_FALSE(output::encode_png(empty));
}

TEST(UniqueNames, CandidateOrder) {
  auto c = output::unique_candidates("Lumivane-20270115-080000");
  // One plain name plus _01 to _99 gives 100, which is also the limit of saves within one second.
  ASSERT_EQ(c.size(), 100u);
  EXPECT_EQ(c[0], "Lumivane-20270115-080000.png");
  EXPECT_EQ(c[1], "Lumivane-20270115-080000_01.png");
  EXPECT_EQ(c[9], "Lumivane-20270115-080000_09.png");
  EXPECT_EQ(c[99], "Lumivane-20270115-080000_99.png");
  // A set drops duplicates, so equal sizes prove that no candidate occurs twice.
  EXPECT_EQ(std::set<std::string>(c.begin(), c.end()).size(), c.size());
}

TEST(UniqueNames, BaseIsLocalTimeStamp) {
  test::TempHome home;
  home.setenv("TZ", "UTC");
  // tzset makes the C library read TZ again; without it a zone picked up earlier could still shape
  // the local time.
  tzset();
  EXPECT_EQ(output::unique_base_name(fixed_time()), "Lumivane-20270115-080000");
}

TEST(SavePngUnique, SameSecondGivesPlainThenNumberedAndSkipsFoldersAndLinks) {
  test::TempHome home;
  home.setenv("TZ", "UTC");
  tzset();
  const fs::path dir = home.root() / "shots" / "deep";  // created with its parents
  auto img = solid(4, 4, 255);
  auto a = output::save_png_unique(img, dir, fixed_time());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, (dir / "Lumivane-20270115-080000.png").string());
  // _01 is a folder and _02 a dangling link: both count as taken.
  fs::create_directory(dir / "Lumivane-20270115-080000_01.png");
  fs::create_symlink(home.root() / "nowhere", dir / "Lumivane-20270115-080000_02.png");
  // The plain name was used by the first save, _01 and _02 are taken, so the same moment leads to
  // _03.
  auto b = output::save_png_unique(img, dir, fixed_time());
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*b, (dir / "Lumivane-20270115-080000_03.png").string());
  EXPECT_FALSE(fs::exists(home.root() / "nowhere"));  // the link was not followed
  auto back = imaging::decode_png(read_bytes(*b));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rgba, img.rgba);
}

TEST(SavePngUnique, AFullSecondFailsWritingNothing) {
  test::TempHome home;
  home.setenv("TZ", "UTC");
  tzset();
  const fs::path dir = home.root() / "full";
  fs::create_directories(dir);
  auto names = output::unique_candidates("Lumivane-20270115-080000");
  // Fills the plain name and _01 to _98, leaving just _99 for the next save. The save after that
  // has no candidate left.
  for (std::size_t i = 0; i < 99; ++i) test::write_file(dir / names[i], "keep");
  auto img = solid(2, 2, 255);
  auto last = output::save_png_unique(img, dir, fixed_time());
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(*last, (dir / "Lumivane-20270115-080000_99.png").string());
  // Counted after the last successful save, so the comparison at the end concerns only what the
  // failed one did.
  auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  auto full = output::save_png_unique(img, dir, fixed_time());
  EXPECT_FALSE(full);
  EXPECT_EQ(full.error(),
            "cannot find a unique filename for Lumivane-20270115-080000 (too many captures in "
            "one second)");
  for (std::size_t i = 0; i < 99; ++i) EXPECT_EQ(test::read_file(dir / names[i]), "keep");
  // No other name, and no temporary file, is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
}

// All threads use the same moment and so compete for the same names, and the folder does not exist
// yet, so they also race to create it. Checking for a free name and taking it must therefore be
// one step.
TEST(SavePngUnique, ParallelSavesEachGetTheirOwnFile) {
  test::TempHome home;
  const fs::path dir = home.root() / "par";
  auto img = solid(8, 8, 255);
  const auto t = fixed_time();
  std::vector<std::string> got(12);
  std::vector<std::thread> ts;
  for (std::size_t i = 0; i < got.size(); ++i)
    ts.emplace_back([&, i] {
      // Each thread writes only its own slot and reads the shared image, so the test itself needs
      // no lock.
      auto r = output::save_png_unique(img, dir, t);
      if (r) got[i] = *r;
    });
  for (auto& th : ts) th.join();
  std::set<std::string> unique(got.begin(), got.end());
  EXPECT_EQ(unique.size(), got.size());
  // Needed besides the size check: one failed save would leave a single empty string, and 11 names
  // plus "" would still count as 12 distinct values.
  EXPECT_EQ(unique.count(""), 0u);
}

TEST(SavePngUnique, FolderThatCannotBeCreatedIsAnError) {
  test::TempHome home;
  // A regular file stands where a parent folder would have to be, so creating "sub" cannot
  // succeed.
  test::write_file(home.root() / "file", "x");
  auto r = output::save_png_unique(solid(1, 1, 255), home.root() / "file" / "sub", fixed_time());
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST(SavePngUnique, FolderWithANulIsRefusedAndNothingIsWritten) {
  test::TempHome home;
  // A system call would read this path only up to the NUL and so would save straight into the home
  // folder. The empty folder at the end shows that nothing was written under a shortened name.
  const fs::path folder = home.root().string() + std::string("\0/evil", 6);
  auto r = output::save_png_unique(solid(1, 1, 255), folder, fixed_time());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "path contains a NUL character");
  auto w = output::write_png(home.root() / std::string("a\0b.png", 7), solid(1, 1, 255));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "path contains a NUL character");
  EXPECT_TRUE(fs::is_empty(home.root()));
}

TEST(SavePngUnique, LeavesOnlyTheNamedFileBehind) {
  test::TempHome home;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(output::save_png_unique(solid(4, 4, 255), home.root(), fixed_time()));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(home.root())) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted. '.' comes before '_' in ASCII, which
  // puts the plain name first.
  std::sort(names.begin(), names.end());
  const std::string base = output::unique_base_name(fixed_time());
  EXPECT_EQ(names, (std::vector<std::string>{base + ".png", base + "_01.png", base + "_02.png"}));
}

TEST(WritePng, ReplacesOnlyWithACompleteFileAndLeavesNoTemporary) {
  test::TempHome home;
  const fs::path target = home.root() / "out.png";
  test::write_file(target, "old contents");
  auto img = solid(3, 2, 128);
  ASSERT_TRUE(output::write_png(target, img).ok());
  auto back = imaging::decode_png(read_bytes(target));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rgba, img.rgba);
  // A leftover temporary file would show as a second entry beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.root()), fs::directory_iterator()), 1);

  // An image that cannot be encoded leaves the existing file as it was.
  imaging::Image bad(2, 2);
  // A 2 by 2 image needs 16 bytes, so encoding fails. The target must still decode afterwards, as
  // it holds the image of the first write.
  bad.rgba.resize(3);
  EXPECT_FALSE(output::write_png(target, bad).ok());
  EXPECT_TRUE(imaging::decode_png(read_bytes(target)));
  // A folder that does not exist is an error, not created.
  EXPECT_FALSE(output::write_png(home.root() / "missing" / "x.png", img).ok());
  EXPECT_FALSE(fs::exists(home.root() / "missing"));
}

TEST(WritePrivatePng, OpaqueImagesStayRgbaInANewPrivateFileOnly) {
  test::TempHome home;
  const fs::path target = home.root() / "editor_temp_1.png";
  auto img = solid(3, 2, 255);
  ASSERT_TRUE(output::write_private_png(target, img).ok());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Only the owner may read or write the file; the mask removes the file type bits from the mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto bytes = read_bytes(target);
  // encode_png would have chosen RGB for this opaque image. This function keeps the alpha channel
  // whatever its values.
  EXPECT_EQ(colour_type(bytes), 6);
  EXPECT_EQ(imaging::decode_png(bytes)->rgba, img.rgba);
  // An existing file and a link are never written through.
  EXPECT_FALSE(output::write_private_png(target, img).ok());
  EXPECT_EQ(read_bytes(target), bytes);
  const fs::path victim = home.root() / "victim", link = home.root() / "link.png";
  test::write_file(victim, "keep");
  // The link points at an existing file, so following it would overwrite "victim". The call must
  // fail on the link itself.
  fs::create_symlink(victim, link);
  EXPECT_FALSE(output::write_private_png(link, img).ok());
  EXPECT_EQ(test::read_file(victim), "keep");
}

TEST(ToPngBytes, ReencodesImagesAndKeepsAnythingElse) {
  Bytes junk = {'h', 'e', 'l', 'l', 'o'};
  // Bytes that are not an image come back unchanged, so a caller cannot assume that the result is
  // a PNG.
  EXPECT_EQ(output::to_png_bytes(junk), junk);
  auto jpeg = imaging::encode_jpeg(solid(16, 16, 255), 90);
  ASSERT_TRUE(jpeg);
  Bytes png = output::to_png_bytes(*jpeg);
  EXPECT_TRUE(imaging::is_png(png));
  // JPEG has no alpha, so the decoded image is opaque and is written as RGB.
  EXPECT_EQ(colour_type(png), 2);
  // Already PNG (RGBA but opaque) comes back as RGB.
  auto rgba_png = imaging::encode_png(solid(4, 4, 255));
  ASSERT_TRUE(rgba_png);
  // imaging::encode_png keeps alpha even for an opaque image, unlike output::encode_png.
  // Confirming type 6 first shows that the change to 2 below comes from to_png_bytes.
  ASSERT_EQ(colour_type(*rgba_png), 6);
  EXPECT_EQ(colour_type(output::to_png_bytes(*rgba_png)), 2);
}
