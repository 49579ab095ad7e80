#include <gtest/gtest.h>

#include <algorithm>

#include "core/state_registry.h"
#include "core/task_runtime.h"
#include "output/commands.h"
#include "output/desktop.h"
#include "output/flash.h"
#include "output/screen.h"
#include "output/toast.h"
#include "platform/fake/fake_windows.h"
#include "support/monitors.h"
#include "support/test_context.h"
#include "support/wait.h"

using namespace lv;
using platform::Monitor;

namespace {

using lv::test::monitor;

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    give_context();
  }
  void TearDown() override { lv::states().clear(); }
  // Gives the area the context, with the test's primary monitor and compositing answer.
  void give_context() {
    output::give_output_context(t.ctx);
    auto d = lv::states().held<output::OutputDesktop>();
    d->monitor_source = [this] { return primary; };
    d->compositing_source = [this] { return composited; };
  }
  std::string label(std::uint64_t n) { return "toast_" + std::to_string(n); }
  // The states of a fresh start, the area given its context again.
  void fresh_states() {
    lv::states().clear();
    give_context();
  }

  lv::test::TestContext t;
  std::shared_ptr<platform::fake::FakeWindows> windows = t.fakes.windows;
  std::optional<Monitor> primary = monitor(0, 0, 1920, 1080, 1.0);
  bool composited = true;
};

}  // namespace

TEST(ToastPlacement, SizesAndCornersByKindAndMonitor) {
  struct Case {
    std::string kind;
    std::optional<Monitor> m;
    double x, y, w, h;
  };
  const auto big = monitor(0, 0, 2560, 1440, 1.5);
  const Case cases[] = {
      {"copy", big, 1706.6666666 - 186, 852, 170, 48},
      {"save", big, 1706.6666666 - 396, 828, 380, 72},
      {"error", big, 1706.6666666 - 256, 852, 240, 48},
      {"save", std::nullopt, 1524, 948, 380, 72},
      {"Copy", std::nullopt, 1524, 948, 380, 72},  // case matters
      {"whatever", monitor(1920, 0, 1280, 1024, 1.0), 3200 - 396, 1024 - 132, 380, 72},
      // A save with a warning has room for all of it.
      {"save_partial", std::nullopt, 1920 - 456, 1080 - 180, 440, 120},
      {"save_unverified", std::nullopt, 1920 - 456, 1080 - 180, 440, 120},
  };
  for (const auto& c : cases) {
    auto r = output::toast_rect(c.kind, c.m);
    EXPECT_NEAR(r.x, c.x, 1e-3) << c.kind;
    EXPECT_NEAR(r.y, c.y, 1e-3) << c.kind;
    EXPECT_EQ(r.w, c.w) << c.kind;
    EXPECT_EQ(r.h, c.h) << c.kind;
  }
}

// As the program registers it at start, before any toast: both members empty.
TEST_F(WindowsTest, ToastDataIsEmptyBeforeTheFirstToast) {
  fresh_states();
  output::register_output_states();
  EXPECT_EQ(output::toast_data_json(), R"({"kind":"","path":""})");
  ASSERT_TRUE(output::show_toast("copy", "/p/a.png").ok());
  EXPECT_EQ(output::toast_data_json(), R"({"kind":"copy","path":"/p/a.png"})");
  lv::states().clear();
}

TEST_F(WindowsTest, ToastLifeCycle) {
  const std::uint64_t n = output::toast_counter();
  ASSERT_TRUE(output::show_toast("copy", "").ok());
  EXPECT_EQ(output::toast_counter(), n + 1);
  auto w0 = windows->window(label(n + 0));
  ASSERT_TRUE(w0);
  EXPECT_EQ(w0->options.url, "/?mode=toast");
  EXPECT_EQ(w0->options.title, "Lumivane");
  EXPECT_EQ(w0->bounds, (platform::Rect{1920 - 186, 1080 - 108, 170, 48}));
  EXPECT_TRUE(w0->visible);
  EXPECT_FALSE(w0->options.focused);
  EXPECT_FALSE(w0->options.decorations);
  EXPECT_FALSE(w0->options.resizable);
  EXPECT_TRUE(w0->options.transparent);
  EXPECT_TRUE(w0->options.always_on_top);
  EXPECT_TRUE(w0->options.skip_taskbar);
  // Placed exactly and kept off screen until its page has painted the toast.
  EXPECT_TRUE(w0->options.popup);
  EXPECT_TRUE(w0->options.shown_when_painted);

  // A visible toast is refreshed, keeps its size, and every window hears about it.
  ASSERT_TRUE(output::show_toast("save", "/p/Lumivane-1.png").ok());
  EXPECT_EQ(output::toast_counter(), n + 1);
  ASSERT_EQ(windows->events.size(), 1u);
  EXPECT_EQ(windows->events[0].target, "*");
  EXPECT_EQ(windows->events[0].event, "toast-refresh");
  EXPECT_EQ(windows->events[0].payload, R"({"kind":"save","path":"/p/Lumivane-1.png"})");
  EXPECT_EQ(windows->window(label(n + 0))->bounds.w, 170);
  EXPECT_EQ(output::toast_data_json(), R"({"kind":"save","path":"/p/Lumivane-1.png"})");

  // A warning shown in it makes it as large as a warning's toast, in that toast's place.
  ASSERT_TRUE(output::show_toast("save_unverified", "/p/Lumivane-2.png").ok());
  EXPECT_EQ(output::toast_counter(), n + 1);
  EXPECT_EQ(windows->window(label(n + 0))->bounds, (platform::Rect{1920 - 456, 1080 - 180, 440, 120}));

  // Closed by its page: the next toast is a new window with a new label.
  ASSERT_TRUE(output::close_toast(label(n + 0)).ok());
  EXPECT_FALSE(windows->exists(label(n + 0)));
  ASSERT_TRUE(output::show_toast("error", "").ok());
  EXPECT_TRUE(windows->exists(label(n + 1)));
  EXPECT_EQ(windows->window(label(n + 1))->bounds.w, 240);

  // A hidden toast is passed over.
  windows->hide(label(n + 1));
  ASSERT_TRUE(output::show_toast("copy", "").ok());
  EXPECT_TRUE(windows->exists(label(n + 2)));

  // Only toast windows close themselves this way.
  platform::WindowOptions main_window;
  main_window.label = "main";
  ASSERT_TRUE(windows->create(main_window).ok());
  EXPECT_EQ(output::close_toast("main").error(), "not a toast window");
  EXPECT_TRUE(windows->exists("main"));

  // A failed build is reported; the data stays and the label is used up.
  windows->hide(label(n + 2));
  windows->fail_create = "no display";
  EXPECT_EQ(output::show_toast("save", "/x").error(), "no display");
  EXPECT_EQ(output::toast_data_json(), R"({"kind":"save","path":"/x"})");
  EXPECT_EQ(output::toast_counter(), n + 4);

  // Invalid UTF-8 in a path never breaks the JSON.
  windows->fail_create.reset();
  output::show_toast("save", "/bad\xff.png");
  EXPECT_EQ(output::toast_data_json(), "{\"kind\":\"save\",\"path\":\"/bad\xEF\xBF\xBD.png\"}");
}

// A library notice keeps a later "complete" toast from covering it, but not a failure: a
// save that failed a moment after the notice is still shown.
TEST_F(WindowsTest, AFailureShownWhileALibraryNoticeIsUpIsNotSwallowed) {
  ASSERT_TRUE(output::show_toast("library_pending", "/p/Lumivane-1.png").ok());
  ASSERT_TRUE(output::show_toast("save", "/p/Lumivane-1.png").ok());
  EXPECT_EQ(output::toast_data_json(), R"({"kind":"library_pending","path":"/p/Lumivane-1.png"})");
  ASSERT_TRUE(output::show_toast("error", "").ok());
  EXPECT_EQ(output::toast_data_json(), R"({"kind":"error","path":""})") << "the failed save was never shown";
}

// What a library notice holds back: only the toasts that say a copy or a save went well.
// A warning, an error or another notice shows at once; after an error there is no notice
// left on screen to keep, and the hold lives in the toast's state, not in the process.
TEST_F(WindowsTest, ALibraryNoticeHoldsBackOnlyTheToastsThatSayItWentWell) {
  struct Case {
    const char* kind;
    bool shown;
  // clang-format off
  } cases[] = {{"copy", false}, {"save", false}, {"save_unverified", true}, {"error", true},
               {"library_unsaved", true}, {"library_off", true}};
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    fresh_states();
    ASSERT_TRUE(output::show_toast("library_pending", "/p/a.png").ok());
    ASSERT_TRUE(output::show_toast(c.kind, "/p/b.png").ok());
    EXPECT_EQ(output::toast_data_json().find("/p/b.png") != std::string::npos, c.shown) << output::toast_data_json();
  }
  fresh_states();
  ASSERT_TRUE(output::show_toast("library_rebuilt", "/d/index.db.damaged-1").ok());
  ASSERT_TRUE(output::show_toast("error", "E_SAVE_FAILED_ON_CLIPBOARD").ok());
  ASSERT_TRUE(output::show_toast("copy", "").ok());
  EXPECT_EQ(output::toast_data_json(), R"({"kind":"copy","path":""})") << "held back after the notice was covered";
  ASSERT_TRUE(output::show_toast("library_pending", "/p/a.png").ok());
  fresh_states();
  ASSERT_TRUE(output::show_toast("save", "/p/c.png").ok());
  EXPECT_EQ(output::toast_data_json(), R"({"kind":"save","path":"/p/c.png"})") << "the hold outlived the toast's state";
  lv::states().clear();
}

TEST_F(WindowsTest, ToastOnAScaledMonitorIsPlacedInPhysicalPixels) {
  primary = monitor(0, 0, 2560, 1440, 2.0);
  const std::uint64_t n = output::toast_counter();
  ASSERT_TRUE(output::show_toast("copy", "").ok());
  auto w = windows->window(label(n));
  ASSERT_TRUE(w);
  // Logical (1094, 612) 170 x 48 at scale 2.
  EXPECT_EQ(w->bounds, (platform::Rect{2188, 1224, 340, 96}));
}

TEST(FlashPlacement, FullMonitorInLogicalUnits) {
  auto r = output::flash_rect(monitor(0, 0, 2560, 1440, 1.5));
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->w, 1706.667, 1e-3);
  EXPECT_NEAR(r->h, 960, 1e-9);
  EXPECT_EQ(r->x, 0);
  EXPECT_FALSE(output::flash_rect(std::nullopt));
  EXPECT_FALSE(output::flash_rect(monitor(0, 0, 100, 100, 0.0)));
}

// The flash's two waits (shown, then lingering hidden) run on a clock the test moves.
class FlashTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    TaskRuntime::set_sleeper([c = clock](std::chrono::milliseconds d) { c->sleep(d); });
  }
  void TearDown() override {
    clock->release_all();
    // Leave no flash behind for the next test: its last step has ended.
    EXPECT_TRUE(lv::test::eventually([&] { return !windows->exists("capture_flash"); }));
    TaskRuntime::set_sleeper(nullptr);
    WindowsTest::TearDown();
  }
  std::size_t built() {
    auto ev = windows->created;
    return std::size_t(std::count(ev.begin(), ev.end(), "capture_flash"));
  }
  std::shared_ptr<lv::test::HeldClock> clock = std::make_shared<lv::test::HeldClock>();
};

TEST_F(FlashTest, ShowsClickThroughThenGoesAwayAndIsNotRestarted) {
  using std::chrono::milliseconds;
  primary = monitor(-1280, 0, 1280, 1024, 1.0);
  output::show_capture_flash();
  ASSERT_TRUE(lv::test::eventually([&] {
    auto w = windows->window("capture_flash");
    return w && w->visible;
  })) << "no flash shown";
  auto w = windows->window("capture_flash");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options.url, "/?mode=flash");
  EXPECT_EQ(w->bounds, (platform::Rect{-1280, 0, 1280, 1024}));
  EXPECT_TRUE(w->click_through);
  EXPECT_FALSE(w->options.visible);  // built hidden, shown afterwards
  EXPECT_TRUE(w->options.popup);
  EXPECT_FALSE(w->options.focused);
  ASSERT_TRUE(clock->wait_asked(1));
  EXPECT_EQ(clock->asked(), (std::vector<milliseconds>{output::kFlashShown}));

  // While it is shown a second flash does nothing.
  output::show_capture_flash();
  EXPECT_EQ(built(), 1u);

  // Its time is up: hidden, then closed once it has lingered.
  clock->release_one();
  ASSERT_TRUE(clock->wait_asked(2));
  EXPECT_EQ(clock->asked()[1], output::kFlashLinger);
  ASSERT_TRUE(windows->window("capture_flash"));
  EXPECT_FALSE(windows->window("capture_flash")->visible);
  output::show_capture_flash();  // still there, hidden: nothing either
  clock->release_one();
  ASSERT_TRUE(lv::test::eventually([&] { return !windows->exists("capture_flash"); })) << "the flash stays";

  // Gone: the next flash is a new one. Two flashes were built in all, each with its two
  // waits, so neither of those asked for while one was there made a window or a wait later.
  output::show_capture_flash();
  ASSERT_TRUE(clock->wait_asked(3)) << "no second flash";
  EXPECT_EQ(built(), 2u);
  clock->release_all();
  ASSERT_TRUE(lv::test::eventually([&] { return !windows->exists("capture_flash"); }));
  EXPECT_EQ(clock->asked().size(), 4u);
  EXPECT_EQ(built(), 2u);
}

TEST_F(FlashTest, NoFlashWithoutMonitorOrCompositor) {
  primary.reset();
  output::show_capture_flash();
  primary = monitor(0, 0, 800, 600, 1.0);
  composited = false;
  testing::internal::CaptureStderr();
  output::show_capture_flash();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[capture_flash] no compositing manager"), std::string::npos);
  // With a compositor the next one flashes: the first flash built is that one.
  composited = true;
  output::show_capture_flash();
  ASSERT_TRUE(clock->wait_asked(1)) << "no flash with a compositor";
  EXPECT_EQ(windows->created, (std::vector<std::string>{"capture_flash"}));
  EXPECT_EQ(windows->window("capture_flash")->bounds, (platform::Rect{0, 0, 800, 600}));
}
