#include "archive/desktop.h"

#include "core/state_registry.h"

namespace lv::archive {

void give_library_context(AppContext& ctx) { ctx.states.emplace<LibraryDesktop>(ctx); }

AppContext& library_context() {
  // Read while held: a registry cleared meanwhile frees the state only after this read.
  return lv::states().held<LibraryDesktop>()->ctx;
}

}  // namespace lv::archive
