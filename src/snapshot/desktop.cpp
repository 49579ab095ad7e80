#include "snapshot/desktop.h"

#include "core/state_registry.h"

namespace lv::snapshot {

void give_snapshot_context(AppContext& ctx, SnapshotLinks links) {
  ctx.states.emplace<SnapshotDesktop>(ctx, std::move(links));
}

SnapshotLinks snapshot_links() {
  auto d = lv::states().try_get<SnapshotDesktop>();
  return d ? d->links : SnapshotLinks{};
}

const platform::Platform& snapshot_platform() {
  // Read while held: a registry cleared meanwhile frees the state only after this read.
  return lv::states().held<SnapshotDesktop>()->ctx.platform;
}

std::shared_ptr<platform::WindowService> snapshot_windows() { return snapshot_platform().windows.own.share(); }

}  // namespace lv::snapshot
