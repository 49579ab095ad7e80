#include "snapshot/desktop.h"

#include "core/panic.h"
#include "core/state_registry.h"

namespace lv::snapshot {

void give_snapshot_context(AppContext& ctx) { ctx.states.emplace<SnapshotDesktop>(ctx); }

const platform::Platform& snapshot_platform() {
  // Read while the state is held: a registry cleared meanwhile (a test's tear-down) frees it
  // only after this read.
  auto held = lv::states().try_get<SnapshotDesktop>();
  if (!held) panic("the snapshot area was given no context");
  return held->ctx.platform;
}

}  // namespace lv::snapshot
