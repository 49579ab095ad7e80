// The recording frame of the real program as the X server holds it: its window's shapes after
// a start and after a stop, where the pointer lands, and the panel's Start reaching the
// recording start.
#include <gtest/gtest.h>

#include <vector>

#include "desktop/road.h"
#include "desktop/xserver.h"

namespace lv::test {
namespace {

using Mask = std::vector<bool>;
constexpr int kW = 1920, kH = 1080;

Mask mask_of(const std::vector<XRectangle>& rects) {
  Mask m(std::size_t(kW) * kH, false);
  for (const auto& r : rects)
    for (int y = std::max(0, int(r.y)); y < std::min(kH, r.y + int(r.height)); ++y)
      for (int x = std::max(0, int(r.x)); x < std::min(kW, r.x + int(r.width)); ++x) m[std::size_t(y) * kW + x] = true;
  return m;
}

XRectangle xr(int x, int y, int w, int h) { return XRectangle{short(x), short(y), (unsigned short)w, (unsigned short)h}; }

class RecordingFrame : public Road {
 protected:
  // The frame window once it stands at the screen's top-left with more than its one-pixel shape.
  std::optional<Window> frame_shown() {
    std::optional<Window> out;
    wait_until(
        [&] {
          auto f = x_.frame();
          auto g = f ? x_.geometry(*f) : std::nullopt;
          if (!g || g->x != 0 || g->y != 0 || x_.shape(*f, ShapeBounding).size() < 2) return false;
          out = f;
          return true;
        },
        std::chrono::seconds(20));
    return out;
  }
  // Starts the frame from the main page once the frame's page answers; the frame window.
  std::optional<Window> bring_up(const std::string& rect) {
    std::string e;
    if (!wait_until([&] { return drive(port_, "mode=video_overlay", "typeof window.__vrovPing", &e) == "\"function\""; },
                    std::chrono::seconds(30))) {
      ADD_FAILURE() << "the frame page did not load: " << e;
      return std::nullopt;
    }
    if (!eval_main("window.lumivane.invoke('start_video_overlay', {rect: " + rect + ", ratio: null}).then(() => true)", &e)) {
      ADD_FAILURE() << e;
      return std::nullopt;
    }
    return frame_shown();
  }
  XServer x_;
};

TEST_F(RecordingFrame, ShapesAreTheLayoutAndEverythingElseLetsThePointerThrough) {
  std::string e;
  auto f = bring_up("{x: 100, y: 100, w: 640, h: 360}");
  ASSERT_TRUE(f) << "the frame did not come up";
  // The ring outside the rectangle, the panel beside it, the ratio bar near the bottom.
  const Mask want = mask_of({xr(90, 90, 660, 10), xr(90, 460, 660, 10), xr(90, 100, 10, 360), xr(740, 100, 10, 360),
                             xr(748, 240, 258, 222), xr(809, 1012, 303, 40)});
  EXPECT_TRUE(mask_of(x_.shape(*f, ShapeBounding)) == want);
  EXPECT_TRUE(mask_of(x_.shape(*f, ShapeInput)) == want);
  // The page draws the panel where the layout says.
  auto panel = drive(port_, "mode=video_overlay",
                     "(() => { const r = document.querySelector('.vp-panel').getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()", &e);
  ASSERT_TRUE(panel) << e;
  EXPECT_EQ(*panel, "[748,240,258,222]");

  EXPECT_EQ(x_.window_at(800, 300), *f);   // the panel
  EXPECT_EQ(x_.window_at(95, 200), *f);    // the ring
  EXPECT_NE(x_.window_at(400, 300), *f);   // inside the frame: whatever lies below
  EXPECT_NE(x_.window_at(1500, 700), *f);  // elsewhere

  ASSERT_TRUE(eval_main("window.lumivane.invoke('stop_video_overlay').then(() => true)", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return x_.shape(*f, ShapeInput).empty(); }, std::chrono::seconds(10)));
  auto g = x_.geometry(*f);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->mapped);  // still there, its page running, but off the screen and taking nothing
  EXPECT_NE(x_.window_at(800, 300), *f);
  EXPECT_TRUE(x_.shape(*f, ShapeBounding).size() <= 1);
}

TEST_F(RecordingFrame, StartReachesTheRecordingStartAndItsAnswerShowsInThePanel) {
  std::string e;
  ASSERT_TRUE(bring_up("{x: 200, y: 150, w: 400, h: 300}"));
  // A real click on the panel's Start button (the panel lies right of the frame).
  auto at = drive(port_, "mode=video_overlay",
                  "(() => { const r = document.querySelector('.vp-start').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()", &e);
  ASSERT_TRUE(at) << e;
  int cx = 0, cy = 0;
  ASSERT_EQ(std::sscanf(at->c_str(), "[%d,%d]", &cx, &cy), 2) << *at;
  run_command("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " click 1");
  // The recording start runs: the status is Recording, and the panel's Stop ends it.
  std::optional<std::string> status;
  ASSERT_TRUE(wait_until([&] {
    status = eval_main("window.lumivane.invoke('get_recording_status')", &e);
    return status && status->find("recording") != std::string::npos;
  }, std::chrono::seconds(10)))
      << status.value_or(e) << " / "
      << drive(port_, "mode=video_overlay", "document.querySelector('.vp-error-text')?.textContent ?? ''", &e).value_or(e);
  ASSERT_TRUE(eval_main("window.lumivane.invoke('stop_recording')", &e)) << e;
  EXPECT_TRUE(wait_until([&] {
    status = eval_main("window.lumivane.invoke('get_recording_status')", &e);
    return status && status->find("saved") != std::string::npos;
  }, std::chrono::seconds(30)))
      << status.value_or(e);
}

TEST_F(RecordingFrame, TheFrameTakesTheKeyboardFromAFocusedProgramAndEscDismissesIt) {
  const auto count_file = home_.root() / "keys.txt";
  Process counter({LV_KEY_COUNTER, count_file.string(), "lv-key-counter"});
  std::optional<Window> other;
  ASSERT_TRUE(wait_until([&] { return (other = x_.client_named("lv-key-counter")).has_value(); }, std::chrono::seconds(10)));
  run_command("xdotool windowactivate --sync " + std::to_string(*other) + " 2>/dev/null");
  ASSERT_TRUE(wait_until([&] { return x_.focus() == *other; }, std::chrono::seconds(5)));
  auto f = bring_up("{x: 300, y: 200, w: 500, h: 300}");
  ASSERT_TRUE(f);
  ASSERT_TRUE(wait_until([&] { return x_.within(x_.focus(), *f); }, std::chrono::seconds(5))) << "focus " << x_.focus();
  run_command("xdotool key Escape");
  // Dismissed: no input any more, and the keyboard goes back to the program that had it.
  ASSERT_TRUE(wait_until([&] { return x_.shape(*f, ShapeInput).empty(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(wait_until([&] { return x_.focus() == *other; }, std::chrono::seconds(5))) << "focus " << x_.focus();
  auto keys = read_file(count_file);
  EXPECT_EQ(keys.empty() ? 0 : std::stol(keys), 0) << keys;  // the Esc did not reach it
}

}  // namespace
}  // namespace lv::test
