#include "archive/desktop.h"

#include "core/state_registry.h"

namespace lv::archive {

void give_library_context(AppContext& ctx, Hooks hooks, LibraryOptions options) {
  ctx.states.emplace<LibraryDesktop>(ctx, std::move(hooks), options);
}

Hooks hooks() {
  auto d = lv::states().try_get<LibraryDesktop>();
  return d ? d->hooks() : Hooks{};
}

bool filing_retry_worker_on() {
  auto d = lv::states().try_get<LibraryDesktop>();
  return !d || d->options.filing_retry_worker;
}

AppContext& library_context() {
  // Read while held: a registry cleared meanwhile frees the state only after this read.
  return lv::states().held<LibraryDesktop>()->ctx;
}

std::shared_ptr<platform::WindowService> library_windows_if_given() {
  auto d = lv::states().try_get<LibraryDesktop>();
  return d ? d->ctx.platform.windows.own.share() : nullptr;
}

}  // namespace lv::archive
