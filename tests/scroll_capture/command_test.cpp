// start_scroll_capture over fake services: busy rules, the region's conversion, the flag
// released on every path, and what a finished capture gets.
#include "scroll_capture/command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "support/sounds.h"

namespace lv::scroll {
namespace {

using commands::ScrollRegion;

// A region is scaled, moved by the virtual origin and made relative to the window's top-left
// corner. In the fifth case x is 1400 * 1.5 - 1920 - 100 = 80 and y is 200 * 1.5 - 200 = 100. A
// negative start becomes 0 while the size stays whole: 50 - 100 gives x = 0, and the width is
// still 400. A NaN or negative scale counts as 1, but a NaN width gives no region.
TEST(ScrollRegionConversion, Cases) {
  platform::PixelRect win{100, 200, 1100, 900};
  struct Case {
    ScrollRegion r;
    std::int32_t vx, vy;
    double scale;
    std::optional<FrameRect> want;
  };
  for (const auto& c : {
           Case{{150, 250, 400, 300}, 0, 0, 1.0, FrameRect{50, 50, 400, 300}},
           Case{{150, 250, 10, 300}, 0, 0, 1.0, std::nullopt},       // too narrow: the whole window
           Case{{50, 100, 400, 300}, 0, 0, 1.0, FrameRect{0, 0, 400, 300}},  // starts left of and above it
           Case{{100, 50, 400, 300}, -1920, 0, 1.5, FrameRect{0, 0, 600, 450}},  // x = -1770 - 100
           Case{{1400, 200, 400, 300}, -1920, 0, 1.5, FrameRect{80, 100, 600, 450}},
           Case{{150, 250, 400, 300}, 0, 0, std::nan(""), FrameRect{50, 50, 400, 300}},
           Case{{150, 250, 400, 300}, 0, 0, -2.0, FrameRect{50, 50, 400, 300}},
           Case{{150, 250, std::nan(""), 300}, 0, 0, 1.0, std::nullopt},
       })
    EXPECT_EQ(convert_region(c.r, c.vx, c.vy, c.scale, win), c.want) << c.r.x << "," << c.r.w << "@" << c.scale;
  // Without window bounds there is nothing to measure the region from, so even a good region gives
  // none.
  EXPECT_EQ(convert_region({150, 250, 400, 300}, 0, 0, 1.0, std::nullopt), std::nullopt);
}

TEST(ScrollProgressPanel, Placement) {
  Result<std::vector<platform::Monitor>> two = std::vector<platform::Monitor>{
      platform::Monitor{0, 0, 1920, 1080, 1.0, false, ""}, platform::Monitor{1920, 0, 2560, 1440, 1.0, false, ""}};
  // The point lies on the second monitor, so the panel is centred there: 1920 + (2560 - 250) / 2 =
  // 3075, for a panel 250 wide.
  auto p = progress_panel_place(two, 3000, 500, 1.0);
  EXPECT_EQ(p.x, 3075);
  EXPECT_EQ(p.y, 22);
  p = progress_panel_place(two, -5000, -5000, 1.0);  // off-screen: the primary monitor
  EXPECT_EQ(p.x, (1920 - 250) / 2.0);
  Result<std::vector<platform::Monitor>> hidpi = std::vector<platform::Monitor>{
      platform::Monitor{0, 0, 3840, 2160, 2.0, false, ""}};
  // Physical pixels are divided by the scale before centring: 3840 / 2 = 1920, and (1920 - 250) /
  // 2 = 835.
  EXPECT_EQ(progress_panel_place(hidpi, 100, 100, 2.0).x, 835);
  // An empty monitor list, like a failed query below, still gives a place: the one a 1920-wide
  // screen at scale 1 would give.
  EXPECT_EQ(progress_panel_place(std::vector<platform::Monitor>{}, 0, 0, 1.0).x, 835);
  EXPECT_EQ(progress_panel_place(err("RRGetMonitors: BadMatch"), 0, 0, 1.0).x, 835);
}

class ScrollCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    sv.video_capture_busy = [this] { return video_busy; };
    // With the origin at 0, a scale of 1 and a window at (0, 0), convert_region leaves a region's
    // numbers as they are, so the tests can compare arguments directly.
    sv.virtual_origin = [] { return std::pair<std::int32_t, std::int32_t>(0, 0); };
    sv.primary_scale = [] { return 1.0; };
    sv.window_bounds = [](platform::WindowId) { return platform::PixelRect{0, 0, 800, 600}; };
    sv.show_progress = [this](platform::WindowId) { log.push_back("show"); };
    // Tells whether the flag was still held when the panel closed. The tests expect plain "close",
    // so the command has to release the flag first.
    sv.close_progress = [this] { log.push_back(guard.is_held() ? "close(held)" : "close"); };
    // The panel is shown before any failure is produced, so "show" is logged for failed captures
    // too. The arguments are recorded before the throw as well.
    sv.run_capture = [this](platform::WindowId, std::optional<FrameRect> r, bool trim,
                            std::function<void()> show_panel) -> CaptureOutcome {
      show_panel();
      region = r;
      trimmed = trim;
      if (throw_in_capture) throw std::runtime_error("boom");
      return outcome;
    };
    // All three runners call the function at once on the caller's thread, so everything has
    // happened when start() returns and the tests need no waiting. An exception from run_capture
    // also comes straight out of the runner to its caller.
    sv.block_on = [](std::function<void()> f) { f(); };
    sv.spawn = [](std::function<void()> f) { f(); };
    sv.spawn_blocking = [](std::function<void()> f) { f(); };
    sv.new_uuid = [] { return std::string("0f8fad5b-d9cb-469f-a165-70867728950e"); };
    sv.out.save_folder = [] { return std::string("/nonexistent-lumivane-test/out"); };
    sv.out.save_png_unique = [this](const imaging::Image& img, const std::filesystem::path&) -> Result<capture::SavedPng> {
      // Recorded before the failure is chosen, so a height of 0 means that no save was tried at
      // all.
      saved_height = img.height;
      if (save_fails) return err("disk full");
      return capture::SavedPng{"/tmp/Lumivane-x.png", saved_png};
    };
    sv.out.copy_image_file_to_clipboard = [this](const std::string&, bool entries) {
      log.push_back(entries ? "clipboard(files)" : "clipboard");
      return Status::success();
    };
    sv.out.play_capture_sound = [this] { settings::play_capture_sound(t.ctx); };
    sv.out.show_toast = [this](const std::string& kind, const std::string& text) {
      log.push_back("toast " + kind + ":" + text);
      return Status::success();
    };
    sv.out.play_capture_sound = [this] { sounds.play(); };
    sv.out.index_capture = [this](archive::NewEntry r) {
      filed = std::move(r);
      return capture::FilingStart::filed;
    };
    StitchResult res;
    res.image = imaging::Image(10, 40);
    res.shifts = {20};
    res.confidences = {999};
    outcome = res;
  }
  // Turns the Status round: nullopt is success, otherwise the error text. An argument left out
  // reaches the command as absent, which lets the tests see its defaults.
  std::optional<std::string> start(std::optional<ScrollRegion> r = std::nullopt, std::optional<bool> trim = {}) {
    Status done = start_scroll_capture(sv, guard, 42, r, trim);
    if (done) return std::nullopt;
    return done.error();
  }

  ScrollServices sv;
  // One flag serves every start() in a test, so a run that failed to release it would make the
  // next one return E_CAPTURE_BUSY.
  CaptureInProgress guard;
  bool video_busy = false, throw_in_capture = false, save_fails = false;
  CaptureOutcome outcome = StitchResult{};
  std::optional<FrameRect> region;
  bool trimmed = false;
  int saved_height = 0;
  std::vector<std::uint8_t> saved_png;  // the bytes the save tells it wrote
  std::optional<archive::NewEntry> filed;
  std::vector<std::string> log;
  test::TestContext t;
  // Built from t, so it has to stay declared after it.
  test::Sounds sounds{t};
};

TEST_F(ScrollCommand, SavesCopiesAnnouncesAndFiles) {
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_EQ(log, (std::vector<std::string>{"show", "close", "clipboard(files)", "toast save:/tmp/Lumivane-x.png"}));
  EXPECT_TRUE(sounds.sounded());
  EXPECT_FALSE(guard.is_held());
  // start() passed no trim argument: absent means on.
  EXPECT_TRUE(trimmed);
  EXPECT_EQ(saved_height, 40);
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->meta.capture_kind, "scroll");
  EXPECT_EQ(filed->meta.media_type, "image");
  EXPECT_EQ(filed->meta.height, 40u);
  EXPECT_FALSE(filed->meta.source_app);
  // A save that tells no bytes leaves the library to copy the file written.
  const auto* copy = std::get_if<archive::source::Copy>(&filed->source);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->path, "/tmp/Lumivane-x.png");
}

// The bytes the save wrote are filed, and the pixels go along: the thumbnail is made when
// the entry is filed.
TEST_F(ScrollCommand, TheBytesWrittenAreFiledWithTheirPixels) {
  saved_png = {0x89, 'P', 'N', 'G'};
  // Takes the place of the copy by file path: "clipboard(files)" must not appear. Comparing with
  // saved_png shows that the bytes handed over are the ones the save returned.
  sv.out.copy_saved_png_to_clipboard = [this](const std::string&, const std::vector<std::uint8_t>& png,
                                              std::uint32_t, std::uint32_t) {
    log.push_back(png == saved_png ? "clipboard(saved)" : "clipboard(other)");
    return Status::success();
  };
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_EQ(log, (std::vector<std::string>{"show", "close", "clipboard(saved)", "toast save:/tmp/Lumivane-x.png"}));
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->meta.capture_kind, "scroll");
  EXPECT_EQ(filed->meta.height, 40u);
  const auto* bytes = std::get_if<archive::source::Bytes>(&filed->source);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->data, saved_png);
  ASSERT_TRUE(bytes->picture);
  EXPECT_EQ(bytes->picture->height, 40);
}

// A join the overlap did not confirm: saved all the same, and the toast says so.
TEST_F(ScrollCommand, AnUnverifiedJoinIsToldInTheToast) {
  outcome->unverified = 1;
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_EQ(log.back(), "toast save_unverified:/tmp/Lumivane-x.png");
}

// A run that ended before the end of the content says so too, with or without unverified
// joins; a complete, exact one raises no warning.
TEST(ScrollToast, KindsByWhatMayBeMissing) {
  // The two conditions are independent and each adds its part to the kind. The number of joins
  // does not matter, only whether it is above 0.
  struct Case {
    std::size_t unverified;
    bool incomplete;
    const char* kind;
  };
  for (const Case& c : {Case{0, false, "save"}, Case{2, false, "save_unverified"}, Case{0, true, "save_partial"},
                        Case{1, true, "save_partial_unverified"}}) {
    StitchResult r;
    r.unverified = c.unverified;
    r.incomplete = c.incomplete;
    EXPECT_EQ(scroll_toast_kind(r), c.kind);
  }
}

TEST_F(ScrollCommand, BusyRules) {
  video_busy = true;
  EXPECT_EQ(start(), "E_VIDEO_BUSY");
  EXPECT_FALSE(guard.is_held());
  video_busy = false;
  // The test takes the flag itself, as a capture under way would. The refused start must leave it
  // held, since it belongs to the other run.
  guard.try_take();
  EXPECT_EQ(start(), "E_CAPTURE_BUSY");
  EXPECT_TRUE(guard.is_held());
  // Covers both refusals: neither showed a panel nor raised a toast.
  EXPECT_TRUE(log.empty());
}

TEST_F(ScrollCommand, RegionAndAutoTrimArguments) {
  start(ScrollRegion{10, 20, 300, 200}, false);
  EXPECT_EQ(region, (FrameRect{10, 20, 300, 200}));
  EXPECT_FALSE(trimmed);
  // A width of 10 is too narrow, so the whole window is captured. The values of the first run are
  // still in region and trimmed, so this also shows that a second run took place.
  start(ScrollRegion{10, 20, 10, 300});
  EXPECT_EQ(region, std::nullopt);
  EXPECT_TRUE(trimmed);
}

TEST_F(ScrollCommand, FailuresReleaseTheFlag) {
  // The capture's own error comes back unchanged, is told in a toast, and nothing is saved.
  outcome = err(kWgcFail);
  EXPECT_EQ(start(), kWgcFail);
  EXPECT_EQ(log, (std::vector<std::string>{"show", "close", "toast error:E_SCROLL_WGC_FAIL"}));
  EXPECT_EQ(saved_height, 0);

  log.clear();
  throw_in_capture = true;
  auto e = start();
  ASSERT_TRUE(e);
  // Only the prefix is checked: rfind from position 0 gives 0 when the text starts with it. That
  // it is not E_CAPTURE_BUSY also shows that the failed run before it released the flag.
  EXPECT_EQ(e->rfind("spawn_blocking: ", 0), 0u);
  EXPECT_FALSE(guard.is_held());
  EXPECT_EQ(log, (std::vector<std::string>{"show", "close"}));

  log.clear();
  throw_in_capture = false;
  save_fails = true;
  // Replaces the error left by the first case, so that this run gets as far as the save.
  outcome = StitchResult{imaging::Image(4, 4), {}, {}, 999, 0};
  EXPECT_EQ(start(), "save_png: disk full");
  // The caller gets the save's reason, while the toast carries an empty text. No clipboard entry
  // appears, because the copy comes after a successful save.
  EXPECT_EQ(log, (std::vector<std::string>{"show", "close", "toast error:"}));
  EXPECT_FALSE(filed);
}

}  // namespace
}  // namespace lv::scroll
