/*
 * Sets icons and visibility of the program's windows through the window service, addressing each
 * by its label. The icon functions return quietly when the service is absent, while the functions
 * returning a Status report a missing service and an unknown label with the same text.
 */
#include "app/window_helpers.h"

#include "app/services.h"
#include "app/tray_menu.h"
#include "core/panic.h"

namespace lv::app {

namespace {
std::string no_window(const std::string& label) {
  return "hwnd: no window `" + label + "`";
}
}  // namespace

namespace {
const platform::TrayImage& program_icon() {
  // Drawn on first use and kept, so later windows reuse the same pixels.
  static const platform::TrayImage icon = tray_icon_image();
  return icon;
}
}  // namespace

void set_window_icon(const std::string& label) {
  auto* w = windows();
  if (!w) return;
  const auto& icon = program_icon();
  w->set_icon(label, icon.width, icon.height, icon.rgba);
}

void default_window_icon() {
  auto* w = windows();
  if (!w) return;
  const auto& icon = program_icon();
  // Only a refusal by the service stops the program; an absent service has already returned above.
  if (!w->set_default_icon(icon.width, icon.height, icon.rgba))
    panic("default window icon is a valid embedded image");
}

Status cloak_window(const std::string& label, bool cloaked) {
  auto* w = windows();
  if (!w || !w->exists(label)) return err(no_window(label));
  if (!w->set_cloaked(label, cloaked)) return err("cloak: the window could not be " + std::string(cloaked ? "cloaked" : "uncloaked"));
  return Status::success();
}

Status set_corner_preference(const std::string& label) {
  auto* w = windows();
  // The label is checked first, so an unknown window gets its own error instead of the unsupported
  // one.
  if (!w || !w->exists(label)) return err(no_window(label));
  return err("set_corner_preference: unsupported on X11");
}

Status exclude_from_capture(const std::string& label) {
  auto* w = windows();
  if (!w || !w->exists(label)) return err(no_window(label));
  return err("exclude_from_capture: unsupported on X11");
}

}  // namespace lv::app
