#include "snapshot/desktop.h"

#include "core/state_registry.h"

namespace lv::snapshot {

void give_snapshot_context(AppContext& ctx) { ctx.states.emplace<SnapshotDesktop>(ctx); }

const platform::Platform& snapshot_platform() { return lv::states().get<SnapshotDesktop>().ctx.platform; }

}  // namespace lv::snapshot
