#include "app/setup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/window_helpers.h"
#include "app/wiring.h"
#include "support/call_helper.h"
#include "support/tasks.h"
#include "commands/dispatch.h"
#include "settings/store.h"
#include "core/shared_states.h"
#include "fakes.h"

namespace lv::app {
namespace {

class Setup : public test::ShellTest {};

TEST_F(Setup, FirstStartMigratesBuildsTrayShortcutsAndWindows) {
  lv::states().emplace<UiLang>();
  setup_app({false});
  EXPECT_TRUE(logged("[info] Lumivane v1.9.0 시작 — setup 진입"));
  EXPECT_TRUE(autostart->enabled);
  ASSERT_EQ(settings->saved.size(), 1u);
  EXPECT_TRUE(settings->saved[0].autostart_migrated);
  EXPECT_TRUE(settings->saved[0].auto_start);
  EXPECT_TRUE(tray->exists("main-tray"));
  EXPECT_EQ(hotkeys->registered().size(), 7u);
  ASSERT_TRUE(windows->exists("main"));
  auto main = *windows->window("main");
  EXPECT_TRUE(main.options.hide_on_close);
  EXPECT_GE(main.options.min_width, 640);
  EXPECT_GE(main.options.min_height, 560);
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(main.icon_width, 64);  // the program's icon
  EXPECT_TRUE(logged("[setup] 완료 — 트레이·단축키·창 초기화 끝 (first_run=true, from_autostart=false)"));
}

TEST_F(Setup, EveryWindowBuiltAfterTheStartCarriesTheProgramIcon) {
  windows->create(test::opts("before"));
  setup_app({true});
  windows->create(test::opts("ocr_result"));  // another area's window, built later
  EXPECT_EQ(windows->window("ocr_result")->icon_width, 64);
  EXPECT_EQ(windows->window("ocr_result")->icon_height, 64);
  EXPECT_EQ(windows->window("before")->icon_width, 0);  // nothing is applied after the fact
}

TEST_F(Setup, AutostartKeepsMainHiddenAndLaterStartsDoNotSave) {
  settings->file.autostart_migrated = true;
  settings->file.onboarding_completed = true;
  setup_app({true});
  EXPECT_FALSE(windows->is_visible("main"));
  EXPECT_EQ(settings->saves, 0);
  EXPECT_FALSE(settings->state->auto_start);  // refreshed from the real registration
  EXPECT_TRUE(logged("(first_run=false, from_autostart=true)"));
}

TEST_F(Setup, TrayFailureIsLoggedAndStartGoesOn) {
  tray->fail_create = "no host";
  setup_app({false});
  EXPECT_TRUE(logged("[warning] [setup] 트레이 생성 실패(계속 진행): no host"));
  EXPECT_TRUE(windows->exists("main"));
}

// Who waits for a window's first paint, held until the test lets the page paint.
struct PaintWaits {
  struct Wait {
    std::string label;
    int limit_ms;
    std::function<void()> done;
  };
  std::vector<Wait> held;
  void install() {
    services().when_page_painted = [this](const std::string& label, int limit_ms, std::function<void()> done) {
      held.push_back({label, limit_ms, std::move(done)});
    };
  }
  void paint(const std::string& label) {
    for (auto& w : held)
      if (w.label == label && w.done) std::exchange(w.done, nullptr)();
  }
};

// The pre-built page windows load after the main page is on screen, when it is shown; at a
// start at log-on, with nothing shown, they are built during set-up.
TEST_F(Setup, StepsRunInOrder) {
  struct Case {
    bool from_autostart;
    std::vector<std::string> during_setup, after_main_paint;
  };
  for (const Case& c : {
           Case{false, {"states", "library", "watcher", "crash"}, {"overlay"}},
           Case{true, {"states", "library", "watcher", "overlay", "crash"}, {}},
       }) {
    SCOPED_TRACE(c.from_autostart ? "from autostart" : "shown");
    // A fresh start each time.
    TearDown();
    windows = std::make_shared<platform::fake::FakeWindows>();
    tray = std::make_shared<platform::fake::FakeTray>();
    hotkeys = std::make_shared<platform::fake::FakeHotkeys>();
    SetUp();
    PaintWaits paints;
    paints.install();
    std::vector<std::string> order;
    auto& st = services().setup;
    st.register_area_states = [&] { order.push_back("states"); };
    // The main window's page starts loading before the slower steps.
    st.open_library_and_workers = [&] { order.push_back(windows->exists("main") ? "library" : "library before main"); };
    st.start_display_watcher = [&] { order.push_back("watcher"); };
    st.prewarm_overlay_window = [&] { order.push_back("overlay"); };
    st.check_crash_report = [&] { order.push_back("crash"); };
    setup_app({c.from_autostart});
    EXPECT_EQ(order, c.during_setup);
    EXPECT_EQ(windows->is_visible("main"), !c.from_autostart);
    order.clear();
    paints.paint("main");
    EXPECT_EQ(order, c.after_main_paint);
  }
}

TEST_F(Setup, PrebuiltWindowsWaitForTheMainPageAtMostFiveSeconds) {
  PaintWaits paints;
  paints.install();
  setup_app({false});
  ASSERT_EQ(paints.held.size(), 1u);
  EXPECT_EQ(paints.held[0].label, "main");
  EXPECT_EQ(paints.held[0].limit_ms, 5000);
}

TEST_F(Setup, WindowHelpersAnswerTheirTexts) {
  EXPECT_EQ(cloak_window("nope", true).error(), "hwnd: no window `nope`");
  windows->create(test::opts("w"));
  EXPECT_TRUE(cloak_window("w", true).ok());
  EXPECT_TRUE(windows->window("w")->cloaked);
  EXPECT_EQ(set_corner_preference("w").error(), "set_corner_preference: unsupported on X11");
  EXPECT_EQ(exclude_from_capture("w").error(), "exclude_from_capture: unsupported on X11");
}

// The shell's commands as the page reaches them: through the command layer's dispatcher.
TEST_F(Setup, AppCommandsDecodeTheirArguments) {
  setup_app({true});
  commands::reset_bindings_for_test();
  bind_app_commands();
  lv::states().emplace<UiLang>();
  lv::states().emplace<PendingVideoFormat>();
  settings::install_settings_state(settings::default_settings());
  using lv::test::invoke;
  EXPECT_EQ(invoke("set_global_shortcut", R"({"which":"image","combo":"alt+ctrl+x"})").body,
            "\"Ctrl+Alt+X\"");
  auto e = invoke("set_global_shortcut", R"({"which":"image"})");
  EXPECT_FALSE(e.ok);
  EXPECT_NE(e.body.find("combo"), std::string::npos) << e.body;
  EXPECT_EQ(invoke("check_for_update", "{}").body, "\"unsupported\"");
  auto full = invoke("start_capture_from_main", R"({"kind":"full_screen"})");
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.body, "monitor_index required for full_screen");
  EXPECT_EQ(invoke("take_pending_video_format", "{}").body, "null");
  EXPECT_FALSE(invoke("start_video_window", R"({"hwnd":"x"})").ok);
  commands::reset_bindings_for_test();
}

// A plain executable has no package identity: the page hears so, both update commands
// answer "unsupported", and no update progress or result ever reaches a window.
TEST_F(Setup, APlainExecutableHasNoStoreUpdates) {
  setup_app({true});
  commands::reset_bindings_for_test();
  bind_app_commands();
  using lv::test::invoke;
  EXPECT_EQ(invoke("is_packaged_build").body, "false");
  auto check = invoke("check_for_update");
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(check.body, "\"unsupported\"");
  auto install = invoke("install_update");
  EXPECT_TRUE(install.ok);
  EXPECT_EQ(install.body, "\"unsupported\"");
  ASSERT_TRUE(lv::test::drain_tasks());  // anything the commands started has ended
  for (const auto& e : windows->events)
    EXPECT_TRUE(e.event.rfind("store-update-", 0) != 0) << e.event;
  commands::reset_bindings_for_test();
}

}  // namespace
}  // namespace lv::app
