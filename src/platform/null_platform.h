#pragma once
// A platform whose every facility answers "unavailable" and does nothing: for a test that
// needs a whole platform but uses only part of it, and as the base a test overrides.
#include "platform/platform.h"

namespace lv::platform {

// What each of its facilities' errors says.
inline constexpr const char* kUnavailable = "unavailable";

Platform null_platform();

}  // namespace lv::platform
