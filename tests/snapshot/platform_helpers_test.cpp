// Pure helpers of the snapshot platform layer: icon parsing, text sanitising, the primary
// monitor rule, the pixel conversion and the text of an X error.
#include <gtest/gtest.h>

#include <unistd.h>

#include "imaging/image.h"
#include "platform/linux/program_icon.h"
#include "platform/linux/x_reply.h"
#include "platform/snapshot_services.h"
#include "support/monitors.h"
#include "support/temp_home.h"

namespace lv::platform {
namespace {

// A program's icon comes from the desktop entry that runs its executable, as a file of the
// icon theme's fallback in the data folders; a program without an entry has none.
TEST(SnapshotProgramIcon, TheDesktopEntryOfTheExecutableNamesTheIconFile) {
  lv::test::TempHome home;
  const auto data = home.root() / "data";
  // The system's folders stay: the image loader finds the file's type by their MIME data.
  home.setenv("XDG_DATA_DIRS", data.string() + ":/usr/local/share:/usr/share");
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  lv::test::write_file(data / "applications/lv-icon-test.desktop",
                       std::string("[Desktop Entry]\nType=Application\nName=Icon test\nExec=") + self +
                           " --flag\nIcon=lv-icon-test\n");
  imaging::Image img;
  img.width = img.height = 24;
  img.rgba.assign(24 * 24 * 4, 0);
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) img.rgba[i] = img.rgba[i + 3] = 255;  // opaque red
  auto png = imaging::encode_png(img);
  ASSERT_TRUE(png.ok());
  lv::test::write_file(data / "icons/hicolor/24x24/apps/lv-icon-test.png",
                       std::string(png->begin(), png->end()));
  auto icon = platform::program_icon(self);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 24u);
  EXPECT_EQ(icon->height, 24u);
  ASSERT_EQ(icon->rgba.size(), 24u * 24 * 4);
  EXPECT_EQ(icon->rgba[0], 255);
  EXPECT_EQ(icon->rgba[1], 0);
  EXPECT_EQ(icon->rgba[3], 255);
  EXPECT_FALSE(platform::program_icon("/usr/bin/no-such-program-of-ours"));
}

// The server's record of a local client wins; _NET_WM_PID counts only from this machine.
TEST(SnapshotWindowPid, NetWmPidCountsOnlyFromThisMachine) {
  struct Case {
    std::uint32_t server;
    std::optional<std::uint32_t> said;
    std::optional<std::string> machine;
    std::uint32_t want;
  };
  for (const Case& c : {Case{42, 7, "elsewhere", 42}, Case{0, 7, "here", 7}, Case{0, 7, "elsewhere", 0},
                        Case{0, 7, std::nullopt, 0}, Case{0, std::nullopt, "here", 0}, Case{0, 7, "", 0}})
    EXPECT_EQ(window_pid(c.server, c.said, c.machine, "here"), c.want)
        << c.server << " " << c.said.value_or(0) << " " << c.machine.value_or("(none)");
  EXPECT_EQ(window_pid(0, 7, std::string(""), ""), 0u);  // no host name of our own
}

TEST(SnapshotNetWmIcon, PicksSmallAndLargeAndSurvivesGarbage) {
  std::vector<std::uint32_t> v;
  auto add = [&](std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
    v.push_back(w);
    v.push_back(h);
    v.insert(v.end(), std::size_t(w) * h, argb);
  };
  add(8, 8, 0x11223344);
  add(16, 16, 0x80ff0000);
  add(48, 48, 0xff00ff00);
  auto small = pick_net_wm_icon(v, true);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 16u);
  EXPECT_EQ(small->rgba[0], 0xff);  // red
  EXPECT_EQ(small->rgba[3], 0x80);  // alpha kept
  auto big = pick_net_wm_icon(v, false);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 48u);
  // A truncated last entry is skipped; a huge declared size never reads past the end.
  std::vector<std::uint32_t> bad = {16, 16, 1, 2, 3};
  EXPECT_FALSE(pick_net_wm_icon(bad, true));
  std::vector<std::uint32_t> huge = {0xFFFFFFFF, 0xFFFFFFFF, 1};
  EXPECT_FALSE(pick_net_wm_icon(huge, true));
  EXPECT_FALSE(pick_net_wm_icon({}, false));
  // Entries above 256 px are ignored.
  std::vector<std::uint32_t> big_only;
  big_only.push_back(300);
  big_only.push_back(1);
  big_only.insert(big_only.end(), 300, 0);
  EXPECT_FALSE(pick_net_wm_icon(big_only, false));
}

TEST(SnapshotUtf8, InvalidBytesBecomeReplacementAndLengthIsCapped) {
  EXPECT_EQ(sanitize_utf8("ab\xff"
                          "c"),
            "ab\xEF\xBF\xBD"
            "c");
  EXPECT_EQ(sanitize_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(sanitize_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(sanitize_utf8("한글"), "한글");
  EXPECT_EQ(sanitize_utf8("한글", 4), "한");  // never cut inside a character
  EXPECT_EQ(latin1_to_utf8("caf\xe9"), "café");
}

TEST(SnapshotPrimaryMonitor, ContainsOriginElseHintElseFirst) {
  Monitor a = lv::test::monitor(1920, 0, 1920, 1080), b = lv::test::monitor(0, 0, 1920, 1080);
  EXPECT_EQ(primary_monitor_index({a, b}), 1u);
  // L-shaped layout without a monitor at (0, 0).
  Monitor c = a, d = a;
  c.y = 1080;
  d.x = 3840;
  d.primary_hint = true;
  EXPECT_EQ(primary_monitor_index({c, d}), 1u);
  d.primary_hint = false;
  EXPECT_EQ(primary_monitor_index({c, d}), 0u);
  EXPECT_FALSE(primary_monitor_index({}));
}

TEST(SnapshotPixelConversion, BgrxBecomesRgbaWithOpaqueAlpha) {
  std::vector<std::uint8_t> src = {1, 2, 3, 0, 10, 20, 30, 77, 0xAA, 0xAA, 0xAA, 0xAA};  // 2 px + pad
  std::vector<std::uint8_t> dst(8);
  bgrx_rows_to_rgba(src.data(), 12, 2, 1, dst.data(), 8);
  EXPECT_EQ(dst, (std::vector<std::uint8_t>{3, 2, 1, 255, 30, 20, 10, 255}));
}

// Widths around the vector steps (4 and 16 pixels) with padded rows: every pixel as the
// one-pixel rule says, the tail included, and nothing written past a row.
TEST(SnapshotPixelConversion, EveryWidthAroundTheVectorStepsMatchesThePixelRule) {
  for (std::uint32_t w : {1u, 3u, 4u, 5u, 15u, 16u, 17u, 31u, 33u, 100u}) {
    SCOPED_TRACE(w);
    const std::uint32_t h = 3;
    const std::size_t ss = w * 4 + 8, ds = w * 4 + 4;
    std::vector<std::uint8_t> src(ss * h), dst(ds * h, 0xEE);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t(i * 37 + 11);
    bgrx_rows_to_rgba(src.data(), ss, w, h, dst.data(), ds);
    for (std::uint32_t r = 0; r < h; ++r)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* a = &src[r * ss + x * 4];
        const std::uint8_t* b = &dst[r * ds + x * 4];
        ASSERT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{a[2], a[1], a[0], 255}))
            << r << "," << x;
      }
    for (std::uint32_t r = 0; r < h; ++r)
      for (std::size_t k = w * 4; k < ds; ++k) ASSERT_EQ(dst[r * ds + k], 0xEE);
  }
}

// A whole-screen copy is converted where the server wrote it: in place, every width around
// the vector steps gives what a conversion into another buffer gives, and the same answer.
TEST(SnapshotPixelConversion, InPlaceGivesWhatAConversionIntoAnotherBufferGives) {
  for (std::uint32_t w : {1u, 3u, 4u, 5u, 15u, 16u, 17u, 31u, 33u, 100u}) {
    SCOPED_TRACE(w);
    const std::uint32_t h = 3;
    const std::size_t stride = w * 4;
    std::vector<std::uint8_t> src(stride * h), apart(stride * h);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t(i * 37 + 11);
    const bool lit_apart = bgrx_rows_to_rgba(src.data(), stride, w, h, apart.data(), stride);
    auto in_place = src;
    const bool lit_in_place = bgrx_rows_to_rgba(in_place.data(), stride, w, h, in_place.data(), stride);
    EXPECT_EQ(in_place, apart);
    EXPECT_EQ(lit_in_place, lit_apart);
  }
}

// The conversion's answer tells a black frame from a lit one: one colour byte anywhere
// (vector body or scalar tail, any row) lights it; the X byte and the bytes past a row's
// width never do.
TEST(SnapshotPixelConversion, AnyColourAnywhereIsSeenAndPaddingNeverCounts) {
  for (std::uint32_t w : {1u, 3u, 4u, 5u, 15u, 16u, 17u, 33u, 100u}) {
    SCOPED_TRACE(w);
    const std::uint32_t h = 3;
    const std::size_t ss = w * 4 + 8, ds = w * 4;
    std::vector<std::uint8_t> src(ss * h, 0), dst(ds * h);
    for (std::uint32_t r = 0; r < h; ++r) {
      for (std::uint32_t x = 0; x < w; ++x) src[r * ss + x * 4 + 3] = 0xFF;  // X byte
      for (std::size_t k = w * 4; k < ss; ++k) src[r * ss + k] = 0x7F;     // past the row
    }
    EXPECT_FALSE(bgrx_rows_to_rgba(src.data(), ss, w, h, dst.data(), ds));
    for (std::uint32_t r : {0u, h - 1})
      for (std::uint32_t x : {0u, w / 2, w - 1})
        for (int channel = 0; channel < 3; ++channel) {
          auto lit = src;
          lit[r * ss + x * 4 + channel] = 1;
          EXPECT_TRUE(bgrx_rows_to_rgba(lit.data(), ss, w, h, dst.data(), ds)) << r << "," << x << "," << channel;
        }
  }
}

// Each core error code by its name; 0 is no error code, so it gets the generic text of a
// code without a core name, as do the unassigned ones and those of the extensions.
TEST(XcbErrorText, TheCoreCodesByNameAndEveryOtherByNumber) {
  struct Case {
    int code;
    const char* text;
  // clang-format off
  } cases[] = {{XCB_REQUEST, "BadRequest (1)"},    {XCB_VALUE, "BadValue (2)"},
               {XCB_WINDOW, "BadWindow (3)"},      {XCB_PIXMAP, "BadPixmap (4)"},
               {XCB_ATOM, "BadAtom (5)"},          {XCB_CURSOR, "BadCursor (6)"},
               {XCB_FONT, "BadFont (7)"},          {XCB_MATCH, "BadMatch (8)"},
               {XCB_DRAWABLE, "BadDrawable (9)"},  {XCB_ACCESS, "BadAccess (10)"},
               {XCB_ALLOC, "BadAlloc (11)"},       {XCB_COLORMAP, "BadColor (12)"},
               {XCB_G_CONTEXT, "BadGC (13)"},      {XCB_ID_CHOICE, "BadIDChoice (14)"},
               {XCB_NAME, "BadName (15)"},         {XCB_LENGTH, "BadLength (16)"},
               {XCB_IMPLEMENTATION, "BadImplementation (17)"},
               {0, "X error (0)"},                 {18, "X error (18)"},
               {127, "X error (127)"},             {128, "X error (128)"},
               {255, "X error (255)"}};
  // clang-format on
  for (const Case& c : cases) {
    xcb_generic_error_t e{};
    e.error_code = std::uint8_t(c.code);
    EXPECT_EQ(x::error_text(&e), c.text) << c.code;
    EXPECT_EQ(x::error_name(e.error_code).empty(), c.code == 0 || c.code > XCB_IMPLEMENTATION) << c.code;
  }
  EXPECT_EQ(x::error_text(nullptr), "connection error");  // a reply lost with the connection
}

TEST(SnapshotWindowScale, PublishedValueWins) {
  WindowScale scale;
  EXPECT_GE(scale.window_scale(), 1);
  scale.publish(2);
  EXPECT_EQ(scale.window_scale(), 2);
  scale.publish(0);
  EXPECT_GE(scale.window_scale(), 1);
}

}  // namespace
}  // namespace lv::platform
