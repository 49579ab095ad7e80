#include "core/state_registry.h"

namespace lv {
StateRegistry& states() {
  static StateRegistry* r = new StateRegistry();  // never destroyed: exit is _exit
  return *r;
}
}  // namespace lv
