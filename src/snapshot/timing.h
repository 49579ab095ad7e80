#pragma once
// The one sleep of the area's flows (polls, settle delays), replaceable in tests so that
// timed flows run in fake time.
#include <chrono>
#include <functional>

namespace lv::snapshot {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

void sleep_for(std::chrono::milliseconds d);
// Installs a sleeper (null restores the real one). Returns the previous one.
Sleeper set_sleeper(Sleeper s);

}  // namespace lv::snapshot
