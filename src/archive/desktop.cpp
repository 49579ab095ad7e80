#include "archive/desktop.h"

#include "core/state_registry.h"

namespace lv::archive {

void give_library_context(AppContext& ctx) { ctx.states.emplace<LibraryDesktop>(ctx); }

AppContext& library_context() { return lv::states().get<LibraryDesktop>().ctx; }

}  // namespace lv::archive
