#pragma once
// The process-wide facility slots of the areas not yet handed the platform object, filled
// from one platform so that both roads reach the same objects. Goes once every area is
// given the platform object.
#include "platform/platform.h"

namespace lv::platform {

void install_legacy_slots(const Platform& p);
// Empties them again (each getter that makes the real one makes it anew on next use).
void clear_legacy_slots();

}  // namespace lv::platform
