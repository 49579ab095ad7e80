#include "output/desktop.h"

#include "core/state_registry.h"

namespace lv::output {

void give_output_context(AppContext& ctx) { ctx.states.emplace<OutputDesktop>(ctx); }

std::shared_ptr<platform::WindowService> output_windows() {
  // Read while held: a registry cleared meanwhile frees the state only after this read.
  auto d = lv::states().try_get<OutputDesktop>();
  return d ? d->ctx.platform.windows.own.share() : nullptr;
}

}  // namespace lv::output
