#include "platform/legacy_slots.h"

#include "platform/windows.h"

namespace lv::platform {

// The window scale has no slot filled from here: the web-view runtime publishes it, and the
// platform's scale source reads what it published.
void install_legacy_slots(const Platform& p) {
  set_window_service(p.windows.own.share());
}

void clear_legacy_slots() {
  set_window_service(nullptr);
}

}  // namespace lv::platform
