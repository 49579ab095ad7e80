#include "archive/desktop.h"

#include "core/panic.h"
#include "core/state_registry.h"

namespace lv::archive {

void give_library_context(AppContext& ctx) { ctx.states.emplace<LibraryDesktop>(ctx); }

AppContext& library_context() {
  // Read while the state is held: a registry cleared meanwhile (a test's tear-down) frees it
  // only after this read.
  auto held = lv::states().try_get<LibraryDesktop>();
  if (!held) panic("the library was given no context");
  return held->ctx;
}

}  // namespace lv::archive
