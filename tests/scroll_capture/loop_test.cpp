// The run loop on a fake desktop that shows a synthetic document and scrolls it the ways the
// test allows, on a fake clock (sleeps only count).
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <sstream>

#include "core/log.h"
#include "scroll_capture/capture.h"
#include "support/scroll_document.h"

namespace lv::scroll {
namespace {

using lv::testing::doc_expected;
using lv::testing::doc_frame;
using lv::testing::DocContent;
using lv::testing::DocSpec;

Frame sub_frame(const Frame& f, int x, int y, int w, int h) {
  Frame out(w, h);
  for (int r = 0; r < h; ++r) std::copy_n(f.pixel(x, y + r), std::size_t(w) * 4, out.pixel(0, r));
  return out;
}

constexpr platform::WindowId kWin = 0x2a00007;

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// A program's window on a fake clock: a step is drawn `delay` after it comes, at once or
// animated over `anim` (one frame every 16 ms), each drawing reported as damage.
struct FakeDesktop : platform::ScrollDesktop {
  DocSpec doc;
  int offset = 0;   // where the content is going
  int px_per_notch = 30;
  int page = 100;  // within the pair search's reach (the band's top, 140 rows here)
  bool wheel_works = true, post_works = true, keys_work = true;
  platform::PixelRect bounds{100, 50, 500, 350};
  platform::CursorPos pointer{7, 9};
  std::optional<Ms> stop_after;   // Esc held from this time on
  int sleeps = 0;
  Clock::time_point t{};          // the fake clock
  Ms delay{5}, anim{0};
  Ms waited{0};                   // time spent in wait_for_drawing and sleeps
  int grabs = 0;
  std::optional<int> fail_grab_at;  // 1-based
  std::optional<int> resize_at;     // 1-based grab from which on the window has another size
  bool blink = false;               // a caret blinks every 500 ms
  std::vector<std::string> calls;
  std::optional<std::string> begin_error;
  bool page_number = false;  // the header shows the number of the page in view (a PDF viewer's)
  bool terminal = false;   // takes keys as input
  bool keys_echo = false;  // Page Down changes the window without moving its content
  int echoes = 0;
  bool damage = true;      // the server reports drawing
  Clock::time_point uncovered{};  // until then the right half shows the window that was above it
  // GTK 4's glow: a step at the end of the content draws a shade over the bottom 40 rows,
  // pulsing for 800 ms: longer than the longest wait.
  bool glow = false;
  Clock::time_point glow_from{};
  // Accelerating wheel (Scintilla's): each notch within 250 ms of the last, the same way,
  // moves one more line, up to 12; the first moves 4 lines of kTextLine rows.
  bool accelerating = false;
  int intensity = 0, last_way = 0;
  Clock::time_point last_notch{};

  int from = 0, to = 0;   // the animation under way
  Clock::time_point since{};
  std::vector<Clock::time_point> drawings;  // damage still to come

  Clock::time_point start() const { return Clock::time_point{}; }
  int shown() const {
    if (t < since + delay) return from;
    if (anim.count() == 0 || t >= since + delay + anim) return to;
    auto part = double((t - since - delay).count()) / double(anim.count());
    return from + int((to - from) * part);
  }
  void move_to(int target) {
    target = std::clamp(target, 0, doc.max_offset());
    if (target == offset) return;
    from = shown();
    to = offset = target;
    since = t;
    for (Ms at = delay; at <= delay + anim; at += Ms(16)) drawings.push_back(t + at);
    if (anim.count() > 0) drawings.push_back(t + delay + anim);
    std::sort(drawings.begin(), drawings.end());
  }
  void scroll(int notches, int per_notch) {
    int px = 0;
    for (int i = 0; i < std::abs(notches); ++i) {
      if (accelerating) {
        const int way = notches < 0 ? -1 : 1;
        intensity = t - last_notch < Ms(250) && intensity > 0 && way == last_way ? std::min(intensity + 1, 12) : 4;
        last_notch = t;
        last_way = way;
        px += intensity * lv::testing::kTextLine;
      } else {
        px += per_notch;
      }
    }
    if (glow && notches > 0 && offset == doc.max_offset()) {
      glow_from = t + delay;
      for (Ms at = delay; at <= delay + Ms(800); at += Ms(16)) drawings.push_back(t + at);
      std::sort(drawings.begin(), drawings.end());
    }
    move_to(offset + (notches < 0 ? -px : px));
  }
  void tick(Ms d) {
    t += d;
    waited += d;
  }

  std::optional<platform::PixelRect> window_bounds(platform::WindowId) override { return bounds; }
  std::string window_title(platform::WindowId) override { return "doc"; }
  std::string title_at_point(std::int32_t, std::int32_t) override { return "doc"; }
  std::string foreground_title() override { return "doc"; }
  std::optional<platform::WindowId> foreground() override { return kWin; }
  bool activate(platform::WindowId) override {
    calls.push_back("activate");
    return true;
  }
  Status begin(platform::WindowId) override { return begin_error ? Status(err(*begin_error)) : Status::success(); }
  Result<std::optional<platform::ScrollFrame>> grab(platform::WindowId, std::chrono::milliseconds) override {
    ++grabs;
    t += Ms(1);
    if (fail_grab_at && grabs >= *fail_grab_at) return err("the frame did not come within 3000 ms");
    DocSpec s = doc;
    if (resize_at && grabs >= *resize_at) s.view_height -= 20;
    auto f = doc_frame(s, shown());
    // Each echo fills 20 more rows at the bottom, as a terminal's output would.
    for (int e = 0; e < std::min(echoes * 20, f.height); ++e)
      for (int x = 0; x < f.width; ++x) f.pixel(x, f.height - 1 - e)[1] ^= 0xff;
    if (blink && (t - start()) / Ms(500) % 2 == 1) f.pixel(30, 30)[0] ^= 0xff;
    if (page_number) {
      const std::uint8_t v = std::uint8_t(40 + shown() / 200 * 30 % 200);
      for (int y = 8; y < 22; ++y)
        for (int x = 12; x < 36; ++x) {
          std::uint8_t* p = f.pixel(x, y);
          p[0] = p[1] = v;
          p[2] = 255;
        }
    }
    if (glow && t >= glow_from && t < glow_from + Ms(800) && glow_from != Clock::time_point{}) {
      const int shade = 16 + int((t - start()) / Ms(16) % 16);  // it pulses
      for (int y = f.height - 40; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
          for (int c = 0; c < 3; ++c) f.pixel(x, y)[c] = std::uint8_t(std::max(0, f.pixel(x, y)[c] - shade));
    }
    if (t < uncovered)
      for (int y = 0; y < f.height; ++y) std::fill_n(f.pixel(f.width / 2, y), std::size_t(f.width - f.width / 2) * 4, 0x80);
    return std::optional<platform::ScrollFrame>(
        platform::ScrollFrame{std::move(f.rgba), std::uint32_t(f.width), std::uint32_t(f.height)});
  }
  bool wait_for_drawing(Ms at_most) override {
    if (!damage) {
      tick(at_most);
      return true;
    }
    auto until = t + at_most;
    // The caret's blinks are drawings too.
    std::vector<Clock::time_point> due = drawings;
    if (blink) {
      auto next = start() + ((t - start()) / Ms(500) + 1) * Ms(500);
      due.push_back(next);
    }
    std::optional<Clock::time_point> soonest;
    for (auto d : due)
      if (d <= until && (!soonest || d < *soonest)) soonest = d;
    if (!soonest) {
      tick(std::chrono::duration_cast<Ms>(until - t));
      return false;
    }
    if (*soonest > t) tick(std::chrono::duration_cast<Ms>(*soonest - t));
    drawings.erase(std::remove_if(drawings.begin(), drawings.end(), [&](auto d) { return d <= t; }), drawings.end());
    return true;
  }
  std::optional<platform::CursorPos> cursor() override { return pointer; }
  void set_cursor(std::int32_t x, std::int32_t y) override { pointer = {x, y}; }
  void wheel(std::int32_t n) override {
    calls.push_back("wheel");
    if (wheel_works) scroll(n, px_per_notch);
  }
  void post_wheel(std::int32_t, std::int32_t, std::int32_t n) override {
    calls.push_back("post");
    if (post_works) scroll(n, px_per_notch);
  }
  void page_down() override {
    calls.push_back("keys");
    if (keys_echo) {
      ++echoes;
      drawings.push_back(t + delay);
    } else if (keys_work) {
      move_to(offset + page);
    }
  }
  bool takes_keys_as_input(platform::WindowId) override { return terminal; }
  bool stop_keys_down() override { return stop_after && t - start() >= *stop_after; }
};

class ScrollLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
    sink->set_pattern("[%l] %v");
    lv::log::target("screen_capture_lib::scroll_capture::capture").sinks().push_back(sink);
    desk.doc.doc_rows = 1000;  // body 300: the content ends after ceil(700 / 120) steps
    hooks.sleep = [this](std::chrono::milliseconds d) {
      ++desk.sleeps;
      desk.tick(d);
    };
    hooks.now = [this] { return desk.t; };
    hooks.progress = [this](std::uint32_t n) { progress.push_back(n); };
    hooks.close_picker = [this] { desk.calls.push_back("close_picker"); };
  }
  void TearDown() override {
    auto& v = lv::log::target("screen_capture_lib::scroll_capture::capture").sinks();
    v.erase(std::remove(v.begin(), v.end(), sink), v.end());
  }
  CaptureOutcome run(ScrollLoopConfig cfg = {}) {
    bool stop = false;
    auto r = scroll_capture_loop(desk, hooks, kWin, cfg, stop);
    lv::log::target("screen_capture_lib::scroll_capture::capture").flush();
    stopped = stop;
    return r;
  }
  // A fresh desktop for the next case of a table, with the same clock hooks.
  void reset(int doc_rows = 1000) {
    desk = FakeDesktop{};
    desk.doc.doc_rows = doc_rows;
    progress.clear();
    stream.str("");
  }
  bool logged(const std::string& line) const { return stream.str().find(line) != std::string::npos; }
  int count(const std::string& what) const { return int(std::count(desk.calls.begin(), desk.calls.end(), what)); }
  long long elapsed_ms() const { return std::chrono::duration_cast<Ms>(desk.t - desk.start()).count(); }

  FakeDesktop desk;
  LoopHooks hooks;
  std::vector<std::uint32_t> progress;
  std::ostringstream stream;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
  bool stopped = false;
};

TEST_F(ScrollLoop, StopsAtTheEndOfTheContent) {
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  auto& res = *r;
  // 700 rows to scroll at 120 a step: 6 steps move, the 7th moves nothing.
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(desk.grabs, 14 + 1);  // each frame grabbed twice: it has stopped drawing
  EXPECT_EQ(res.image.height, 1000);
  auto want = doc_expected(desk.doc, desk.doc.max_offset());
  EXPECT_EQ(res.image.rgba, want.rgba);
  EXPECT_FALSE(res.incomplete);
  EXPECT_EQ(count("wheel"), 7);
  EXPECT_EQ(desk.pointer.x, 7);  // put back
  EXPECT_EQ(desk.pointer.y, 9);
  EXPECT_TRUE(logged("[info] [scroll] start hwnd=0x2a00007 \"doc\" scroll@(300,200) crop=None"));
  // Each step is taken once the window has drawn it and stayed quiet, far sooner than the
  // settle time; only the step that moves nothing waits all of it.
  EXPECT_GE(elapsed_ms(), 550);
  EXPECT_LT(elapsed_ms(), 550 + 6 * 60);
  EXPECT_TRUE(logged("끝까지 예"));
}

// Without damage reports every wait is the settle time: the run is slower, never wrong.
TEST_F(ScrollLoop, WithoutDamageEveryWaitIsTheSettleTime) {
  desk.damage = false;
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->image.rgba, doc_expected(desk.doc, desk.doc.max_offset()).rgba);
  EXPECT_GE(elapsed_ms(), 7 * 550);
}

// Each way of scrolling the window answers to: the loop climbs the retry ladder to it.
TEST_F(ScrollLoop, RetryLadder) {
  struct Case {
    bool wheel, post, keys;
    int warnings;
    const char* channel;  // the channel line, or none
    const char* later;    // what every later step uses
  };
  for (const Case& c : {Case{true, true, true, 0, nullptr, "wheel"}, Case{false, true, true, 2, "PostWheel", "post"},
                        Case{false, false, true, 3, "Keys", "keys"}}) {
    SCOPED_TRACE(c.later);
    reset();
    desk.wheel_works = c.wheel, desk.post_works = c.post, desk.keys_work = c.keys;
    auto r = run();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->image.rgba, doc_expected(desk.doc, desk.doc.max_offset()).rgba);
    EXPECT_EQ(logged("재시도 1/3 (jiggle+wheel)"), c.warnings >= 1);
    EXPECT_EQ(logged("재시도 2/3 (WM_MOUSEWHEEL 직접)"), c.warnings >= 2);
    EXPECT_EQ(logged("재시도 3/3 (PageDown 폴백)"), c.warnings >= 3);
    if (c.channel)
      EXPECT_TRUE(logged(std::string("[info] [scroll] ") + c.channel + " 채널로 진행"));
    else
      EXPECT_FALSE(logged("채널로 진행"));
    EXPECT_EQ(desk.calls.back(), c.later);
    EXPECT_EQ(desk.pointer.x, 7);
  }
}

// A terminal would type Page Down into what it runs: it never gets the key.
TEST_F(ScrollLoop, ATerminalGetsNoKeys) {
  desk.wheel_works = desk.post_works = false;
  desk.terminal = true;
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(count("keys"), 0);
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(logged("[warning] [scroll] 키 입력을 받는 창 — PageDown 폴백 생략"));
}

// Page Down that changes the window without moving its content (taken as input) ends the
// run at once: its frame is dropped and no second key follows.
TEST_F(ScrollLoop, KeysThatMoveNothingStopAtOnce) {
  desk.wheel_works = desk.post_works = false;
  desk.keys_echo = true;
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(count("keys"), 1);
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(r->image.rgba, doc_frame(desk.doc, 0).rgba);
  EXPECT_TRUE(logged("[warning] [scroll] PageDown 뒤 내용이 움직이지 않음 — 여기까지 저장"));
}

// A wheel step past the view is taken back and made again with fewer notches; a step over
// 60 % of the view makes later steps smaller, one under 30 % larger. Either way the
// document comes out whole, within the grab limit.
TEST_F(ScrollLoop, WheelStepsFitTheView) {
  struct Case {
    int px_per_notch;
    int doc_rows;
    const char* line;
    std::uint32_t most;  // the largest step
  };
  for (const Case& c : {Case{80, 1500, "[info] [scroll] 스텝이 화면을 넘음 — 휠 2칸으로 다시", 240},
                        Case{50, 1500, "[info] [scroll] 스텝 200px — 휠 3칸으로 줄임", 200},
                        // 40 px a step would need 118 steps for this document.
                        Case{10, 5000, "[info] [scroll] 스텝 40px — 휠 15칸으로 늘림", 180}}) {
    SCOPED_TRACE(c.px_per_notch);
    reset(c.doc_rows);
    desk.px_per_notch = c.px_per_notch;
    auto r = run();
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& res = *r;
    EXPECT_EQ(res.unverified, 0u);
    EXPECT_FALSE(res.incomplete);
    EXPECT_EQ(res.image.rgba, doc_expected(desk.doc, desk.doc.max_offset()).rgba);
    EXPECT_TRUE(logged(c.line)) << stream.str();
    for (auto s : res.shifts) EXPECT_LE(s, c.most);
  }
}

// A wheel that speeds up with quick notches (Scintilla's: 4 lines, then one more for each
// notch within 250 ms, up to 12) is followed by measuring every step: the document of 400
// text lines comes out whole.
TEST_F(ScrollLoop, AnAcceleratingWheelGivesTheWholeDocument) {
  desk.doc.content = DocContent::Text;
  desk.doc.doc_rows = 400 * lv::testing::kTextLine;
  desk.accelerating = true;
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->unverified, 0u);
  EXPECT_FALSE(r->incomplete);
  EXPECT_EQ(r->image.rgba, doc_expected(desk.doc, desk.doc.max_offset()).rgba) << stream.str();
}

// The accelerating wheel over a view lower than its fastest notch (geany's editor in a small
// window, over its message pane): a single notch goes past the view once the notches come
// quickly, so the notches are spaced out and each moves the first notch's lines again.
TEST_F(ScrollLoop, AnAcceleratingWheelOverALowViewIsSpacedOut) {
  desk.doc.content = DocContent::Text;
  desk.doc.view_height = 12 * lv::testing::kTextLine;  // lower than the fastest notch's 12 lines
  desk.doc.doc_rows = 400 * lv::testing::kTextLine;
  desk.accelerating = true;
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->unverified, 0u) << stream.str();
  EXPECT_FALSE(r->incomplete);
  EXPECT_EQ(r->image.rgba, doc_expected(desk.doc, desk.doc.max_offset()).rgba) << stream.str();
  EXPECT_TRUE(logged("쉼")) << stream.str();
}

// A header that holds a part that changes as the content moves (a PDF viewer's page number):
// where the accessibility tree names the page that scrolls, what lies outside it is the fixed
// frame, and every join is confirmed.
TEST_F(ScrollLoop, WhatLiesOutsideThePageIsFixed) {
  desk.doc.header = 40;
  desk.page_number = true;
  hooks.page_area = [this](std::int32_t, std::int32_t) -> std::optional<platform::PixelRect> {
    return platform::PixelRect{desk.bounds.left, desk.bounds.top + 40, desk.bounds.right, desk.bounds.bottom};
  };
  ScrollLoopConfig cfg;
  cfg.auto_trim = false;
  auto r = run(cfg);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->unverified, 0u) << stream.str();
  Frame want = doc_expected(desk.doc, desk.doc.max_offset());
  ASSERT_EQ(r->image.height, want.height);
  for (int y = 22; y < want.height; ++y)
    ASSERT_TRUE(std::equal(r->image.pixel(0, y), r->image.pixel(0, y + 1), want.pixel(0, y))) << "row " << y;
}

// A program whose accessibility tree answers only once it has been asked before (firefox
// wakes its tree on the first question) is asked again before the trim: the header inside the
// page it names stays.
TEST_F(ScrollLoop, APageNamedOnlyWhenAskedAgainBoundsTheTrim) {
  desk.doc.header = 40;
  int asked = 0;
  hooks.page_area = [this, &asked](std::int32_t, std::int32_t) -> std::optional<platform::PixelRect> {
    if (asked++ == 0) return std::nullopt;
    return desk.bounds;
  };
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(r->unverified, 0u) << stream.str();
  Frame want = doc_expected(desk.doc, desk.doc.max_offset());
  ASSERT_EQ(r->image.height, want.height) << stream.str();
  for (int y = 0; y < want.height; ++y)
    ASSERT_TRUE(std::equal(r->image.pixel(0, y), r->image.pixel(0, y + 1), want.pixel(0, y))) << "row " << y;
}

// A sparse view (a few marks on a plain page) differs little from one step to the next: it
// is still followed to the end of its content, which the measured step, not the amount of
// change, tells.
TEST_F(ScrollLoop, ASparseViewIsFollowedToItsEnd) {
  desk.doc.content = DocContent::Sparse;
  desk.doc.width = 1600;
  ASSERT_LT(frame_difference(doc_frame(desk.doc, 0), doc_frame(desk.doc, 120)), 0.8);
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->unverified, 0u);
  EXPECT_EQ(r->image.rgba, doc_expected(desk.doc, desk.doc.max_offset()).rgba);
}

// A window that is still moving when it is first quiet (an animated scroll) is grabbed until
// two grabs agree: no half-drawn view is kept.
TEST_F(ScrollLoop, AFrameIsTakenOnceTheWindowStopsMoving) {
  desk.anim = Ms(200);
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& res = *r;
  EXPECT_EQ(res.unverified, 0u);
  EXPECT_EQ(res.image.rgba, doc_expected(desk.doc, desk.doc.max_offset()).rgba);
}

// A step at the end of the content makes the program draw a glow at the bottom of the view:
// the content stood still, the end is reached, no step is taken back.
TEST_F(ScrollLoop, AGlowAtTheEndIsTheEnd) {
  desk.glow = true;
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(logged("스텝이 화면을 넘음"));
  EXPECT_TRUE(logged("끝까지 예"));
  EXPECT_EQ(count("wheel"), 7);
  EXPECT_EQ(r->image.height, 1000);
  EXPECT_FALSE(r->incomplete);
}

// Raised from under another window, the window draws what was covered for 60 ms: the first
// frame is taken once it has stopped drawing.
TEST_F(ScrollLoop, TheFirstFrameWaitsForTheRaisedWindowToDraw) {
  desk.uncovered = desk.t + Ms(60);
  for (int at : {20, 40, 60}) desk.drawings.push_back(desk.t + Ms(at));
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->image.rgba, doc_expected(desk.doc, desk.doc.max_offset()).rgba);
  EXPECT_LT(elapsed_ms(), 60 + 7 * 200);
}

TEST_F(ScrollLoop, AWindowThatNeverScrollsGivesOneFrame) {
  desk.wheel_works = desk.post_works = desk.keys_work = false;
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->image.height, desk.doc.view_height);
  EXPECT_EQ(desk.grabs, 2 + 4);  // the first frame twice, then one after each of the four tries
  EXPECT_FALSE(r->incomplete);
  EXPECT_TRUE(logged("[warning] [scroll] 자동 스크롤 미반응 — 현재 화면 1장만 저장 (입력후킹 SW 간섭 가능성)"));
}

TEST_F(ScrollLoop, StopKeyHeldAtTheFirstWait) {
  desk.stop_after = Ms(0);
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(logged("[info] [scroll] 중단 키 감지(Esc/Enter) — 여기까지 저장"));
  EXPECT_TRUE(logged("[info] [scroll] 사용자 중단 — 1 프레임까지 저장"));
  EXPECT_TRUE(logged("1장만 저장"));
  EXPECT_EQ(desk.pointer.x, 7);
}

TEST_F(ScrollLoop, StopKeyLaterKeepsWhatWasCaptured) {
  desk.doc.doc_rows = 5000;
  // Esc goes down once the third frame is in: the wait after its step sees it.
  hooks.progress = [this](std::uint32_t n) {
    progress.push_back(n);
    if (n == 3) desk.stop_after = std::chrono::duration_cast<Ms>(desk.t - desk.start());
  };
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(progress.size(), 3u);
  EXPECT_FALSE(r->incomplete);  // what the user asked for
  EXPECT_EQ(r->image.rgba, doc_expected(desk.doc, 240).rgba);
}

TEST_F(ScrollLoop, FailedGrabs) {
  desk.fail_grab_at = 1;
  auto first = run();
  ASSERT_TRUE(!first.ok());
  EXPECT_EQ(first.error(), kWgcFail);
  EXPECT_TRUE(logged("[warning] [scroll] WGC start 실패: the frame did not come within 3000 ms"));
  EXPECT_EQ(desk.pointer.x, 7);

  reset();
  desk.fail_grab_at = 7;  // frames 1 to 3 are grabbed twice
  auto later = run();
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later->image.rgba, doc_expected(desk.doc, 240).rgba);
  EXPECT_TRUE(logged("[warning] [scroll] WGC 캡처 중단(프레임 3장 확보) — 현재까지 저장"));
  EXPECT_TRUE(later->incomplete);  // it ends before the end of the content
  EXPECT_EQ(desk.pointer.x, 7);
}

TEST_F(ScrollLoop, ASizeChangeIsKeptWithoutComparing) {
  desk.resize_at = 5;  // the first grab of the third pass
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(logged("[info] [scroll] frame 3 크기 변경 (400, 300) -> 400x280"));
}

TEST_F(ScrollLoop, SixtyGrabsAtMost) {
  desk.doc.doc_rows = 100000;
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(desk.grabs, 60 + 60);  // 60 frames, each confirmed by a second grab
  EXPECT_EQ(r->image.height, 300 + 59 * 120);
  EXPECT_TRUE(r->incomplete);  // the content goes on
  EXPECT_TRUE(logged("끝까지 아니오"));
}

TEST_F(ScrollLoop, ABlinkingCaretIsNoMovement) {
  desk.blink = true;
  auto r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(progress.size(), 7u);
  EXPECT_FALSE(r->incomplete);
}

TEST_F(ScrollLoop, ARegionIsCroppedAndAimedAtItsCentre) {
  ScrollLoopConfig cfg;
  cfg.region = FrameRect{50, 20, 300, 260};
  auto r = run(cfg);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->image.width, 300);
  EXPECT_GT(r->image.height, 260);
  EXPECT_FALSE(logged("크기 변경"));  // every frame, and every grab confirming one, is cut alike
  EXPECT_TRUE(logged("scroll@(300,200) crop=Some((50, 20, 300, 260))"));
}

TEST_F(ScrollLoop, TheRunClosesThePickerAndActivatesTheTarget) {
  auto r = run_scroll_capture(desk, hooks, kWin, std::nullopt, true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(desk.calls[0], "close_picker");
  EXPECT_EQ(desk.calls[1], "activate");
  desk.begin_error = "the X server has no Composite extension 0.2";
  auto failed = run_scroll_capture(desk, hooks, kWin, std::nullopt, true);
  lv::log::target("screen_capture_lib::scroll_capture::capture").flush();
  EXPECT_EQ(failed.error(), kWgcFail);
  EXPECT_TRUE(logged("[warning] [scroll] WGC start 실패: the X server has no Composite extension 0.2"));
}

// Auto trim: a header and side panel with content go, a flat margin stays, nothing below
// 200 px.
TEST(ScrollTrim, Bands) {
  DocSpec s;
  s.header = 40;
  s.side = 30;
  std::vector<Frame> frames = {doc_frame(s, 0), doc_frame(s, 100)};
  ASSERT_TRUE(auto_trim(frames));
  EXPECT_EQ(frames[0].width, 370);
  EXPECT_EQ(frames[0].height, 260);

  s.header_flat = true;
  s.side = 0;
  frames = {doc_frame(s, 0), doc_frame(s, 100)};
  EXPECT_FALSE(auto_trim(frames));
  EXPECT_EQ(frames[0].height, 300);

  DocSpec low;
  low.view_height = 230;
  low.header = 40;
  frames = {doc_frame(low, 0), doc_frame(low, 100)};
  EXPECT_FALSE(auto_trim(frames));
}

// Columns that are the same in every frame because every line starts the same ("Entry 0"
// before each number, and a terminal moves whole lines) move with the content: they stay.
TEST(ScrollTrim, ALinePrefixIsContent) {
  DocSpec s;
  s.content = DocContent::Text;
  s.prefix = 60;
  s.header = 30;
  const int line = lv::testing::kTextLine;
  std::vector<Frame> frames = {doc_frame(s, 0), doc_frame(s, 5 * line), doc_frame(s, 10 * line)};
  ASSERT_TRUE(auto_trim(frames));
  EXPECT_EQ(frames[0].width, 400);
  EXPECT_EQ(frames[0].height, 270);
  EXPECT_EQ(frames[1].rgba, sub_frame(doc_frame(s, 5 * line), 0, 30, 400, 270).rgba);
}

// Where the page's area is known, the rows above it (the window's toolbar) go and the rows
// of the page that stay put (its sticky header) stay, to be drawn once at the top.
TEST(ScrollTrim, ThePageKeepsItsStickyHeader) {
  DocSpec s;
  s.header = 70;  // a toolbar of 30 rows above a sticky header of 40
  std::vector<Frame> frames = {doc_frame(s, 0), doc_frame(s, 100), doc_frame(s, 200)};
  auto box = trim_box(frames, 24, FrameRect{0, 30, 400, 270});
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (FrameRect{0, 30, 400, 270}));
}

TEST(ScrollFrames, CropAndFlatBands) {
  Frame f{100, 80};
  for (auto& v : f.rgba) v = 200;
  EXPECT_EQ(crop_frame(f, FrameRect{10, 10, 16, 16}).width, 16);
  EXPECT_EQ(crop_frame(f, FrameRect{10, 10, 15, 16}).width, 100);  // too small: the whole frame
  EXPECT_EQ(crop_frame(f, FrameRect{500, 0, 50, 50}).width, 100);  // right of the image: x' = 99, w' = 1
  EXPECT_TRUE(is_flat_band(f, 0, 0, 0, 10));
  EXPECT_TRUE(is_flat_band(f, 100, 0, 10, 10));
  EXPECT_TRUE(is_flat_band(f, 0, 0, 100, 80));
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; x += 8) f.pixel(x, y)[0] = 0;  // every other sampled column dark
  EXPECT_FALSE(is_flat_band(f, 0, 0, 100, 80));
  Frame empty;
  EXPECT_EQ(frame_difference(empty, empty), 0.0);
}

}  // namespace
}  // namespace lv::scroll
