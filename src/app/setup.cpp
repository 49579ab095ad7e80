#include "app/setup.h"

#include <cmath>

#include "app/display_fit.h"
#include "app/entry_flows.h"
#include "app/lifecycle.h"
#include "app/log.h"
#include "app/services.h"
#include "app/shortcuts.h"
#include "app/states.h"
#include "app/tray_menu.h"
#include "app/window_helpers.h"
#include "core/log.h"
#include "core/state_registry.h"
#include "platform/toolkit.h"

namespace lv::app {

namespace {
constexpr int kMinWidth = 640, kMinHeight = 560;
// How long the pre-built windows wait for the main page's first paint at most.
constexpr int kMainPaintWaitMs = 5000;

// The capture overlay is built ahead, since a capture must show at once; the recording frame
// is built when a recording first asks for it (its page would only hold memory until then).
void prebuild_page_windows() {
  auto& steps = services().setup;
  if (steps.prewarm_overlay_window) steps.prewarm_overlay_window();
}
}  // namespace

void setup_main_window() {
  auto* w = windows();
  if (!w || w->exists("main")) return;
  platform::WindowOptions o;
  o.label = "main";
  o.url = "/";
  o.title = "Lumivane";
  // The configured window's inner size and the shell's minimum, in logical pixels.
  o.width = 800;
  o.height = 650;
  o.min_width = kMinWidth;
  o.min_height = kMinHeight;
  o.visible = false;
  o.resizable = true;
  o.hide_on_close = true;  // the program ends only through Quit
  o.drag_drop = true;
  if (auto made = w->create(o); !made) L().warn("[setup] 메인 창 생성 실패: {}", made.error());
}

void show_main_window() {
  auto* w = windows();
  if (!w || !w->exists("main")) return;
  w->unminimize("main");
  if (take_pending_refit()) refit_main_window();
  // Centre on the primary monitor.
  if (auto d = services().display) {
    auto ms = d->monitors();
    auto b = w->bounds("main");
    auto i = ms.ok() ? platform::primary_monitor_index(*ms) : std::nullopt;
    if (b && i) {
      auto& p = (*ms)[*i];
      platform::Rect r = *b;
      r.x = p.x + (static_cast<int>(p.width) - r.w) / 2;
      r.y = p.y + (static_cast<int>(p.height) - r.h) / 2;
      w->set_bounds("main", r);
    }
  }
  w->show("main");
  w->focus("main");
}

void hide_stray_helper_windows() {
  for (auto& t : platform::own_visible_toplevels()) {
    const std::string& c = t.class_name;
    if (c.size() >= 4 && c.compare(c.size() - 4, 4, "-sic") == 0) {
      platform::hide_own_toplevel(t.handle);
      L().info("[setup] 노출된 헬퍼 창 숨김: class=\"{}\"", c);
    }
  }
}

void setup_app(const StartInfo& start) {
  L().info("Lumivane v1.9.0 시작 — setup 진입");
  default_window_icon();
  // First, so that the web process starts while the rest of the set-up runs. The page's
  // requests are answered on this thread: none is, and so no page command runs, before the
  // set-up is done.
  setup_main_window();
  auto settings = services().settings;
  ShellSettings s = settings ? settings->load() : default_shell_settings();
  const bool first_run = !s.onboarding_completed;
  migrate_auto_start(s);
  if (settings) settings->register_state(s);
  states().emplace<MainWindowNeedsResize>();
  auto& steps = services().setup;
  if (steps.register_area_states) steps.register_area_states();
  if (steps.open_library_and_workers) steps.open_library_and_workers();
  if (steps.start_display_watcher) steps.start_display_watcher();

  if (auto made = build_tray_icon(); !made) L().warn("[setup] 트레이 생성 실패(계속 진행): {}", made.error());
  register_shortcuts_from_settings();
  // All pages share one web process: the overlay's page loads once the main page is on
  // screen, so it does not hold up its first paint.
  auto* w = windows();
  const bool after_main_paint = !start.from_autostart && w && w->exists("main");
  if (!after_main_paint) prebuild_page_windows();
  if (w && w->exists("main")) set_window_icon("main");
  hide_stray_helper_windows();
  if (!start.from_autostart) show_main_window();
  if (after_main_paint) services().when_page_painted("main", kMainPaintWaitMs, prebuild_page_windows);
  L().info("[setup] 완료 — 트레이·단축키·창 초기화 끝 (first_run={}, from_autostart={})",
           first_run, start.from_autostart);
  if (steps.check_crash_report) steps.check_crash_report();
}

}  // namespace lv::app
