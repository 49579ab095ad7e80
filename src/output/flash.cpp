#include "output/flash.h"

#include <cmath>
#include <iostream>

#include "core/task_runtime.h"
#include "output/desktop.h"
#include "output/screen.h"

namespace lv::output {

namespace {

// X11 has no "leave this window out of captures": the snapshot cloaks our own windows
// instead, so this step always reports itself unavailable.
Status exclude_from_capture(const std::string&) { return err("SetWindowDisplayAffinity: unavailable on X11"); }

void dismiss_capture_flash() {
  TaskRuntime::sleep_for(kFlashShown);
  auto ws = output_windows();
  if (!ws) return;
  ws->hide(kFlashLabel);
  TaskRuntime::sleep_for(kFlashLinger);
  ws->close(kFlashLabel);  // may already be gone
}

void open_capture_flash(platform::Rect bounds) {
  auto ws = output_windows();
  if (!ws) return;
  platform::WindowOptions o = platform::floating_window(kFlashLabel, "/?mode=flash", bounds);
  o.visible = false;
  o.popup = true;  // over panels, never moved by the window manager
  if (auto made = ws->create(o); !made) {
    std::cerr << "[capture_flash] build fail: " << made.error() << std::endl;
    return;
  }
  if (!ws->set_click_through(kFlashLabel, true))
    std::cerr << "[capture_flash] set_ignore_cursor_events: window not found" << std::endl;
  if (auto excluded = exclude_from_capture(kFlashLabel); !excluded)
    std::cerr << "[capture_flash] exclude_from_capture: " << excluded.error() << std::endl;
  ws->show(kFlashLabel);
  tasks().spawn(dismiss_capture_flash);
}

}  // namespace

std::optional<RectD> flash_rect(const std::optional<platform::Monitor>& m) {
  if (!m || !(m->scale > 0)) return std::nullopt;
  return RectD{m->x / m->scale, m->y / m->scale, m->width / m->scale, m->height / m->scale};
}

void show_capture_flash() {
  auto ws = output_windows();
  if (!ws || ws->exists(kFlashLabel)) return;
  auto monitor = primary_monitor();
  auto r = flash_rect(monitor);
  if (!r) return;
  if (!compositing()) {
    std::cerr << "[capture_flash] no compositing manager: flash skipped" << std::endl;
    return;
  }
  // The window service places in physical pixels: the monitor's own rectangle.
  platform::Rect bounds{monitor->x, monitor->y, static_cast<int>(monitor->width),
                        static_cast<int>(monitor->height)};
  tasks().spawn([bounds] { open_capture_flash(bounds); });
}

}  // namespace lv::output
