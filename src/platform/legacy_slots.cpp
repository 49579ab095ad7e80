#include "platform/legacy_slots.h"

#include "platform/snapshot_services.h"

namespace lv::platform {

// The window scale has no slot filled from here: the web-view runtime publishes it, and the
// platform's scale source reads what it published.
void install_legacy_slots(const Platform& p) {
  set_display_info(p.screen.display.share());
  set_screen_copier(p.screen.copier.share());
  set_window_service(p.windows.own.share());
  set_window_directory(p.windows.others.share());
  set_element_finder(p.windows.elements.share());
}

void clear_legacy_slots() {
  set_display_info(nullptr);
  set_screen_copier(nullptr);
  set_window_service(nullptr);
  set_window_directory(nullptr);
  set_element_finder(nullptr);
}

}  // namespace lv::platform
