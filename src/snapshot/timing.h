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

// Waits until `done()` holds, at most `limit`; true when it holds. In real time the wait
// sleeps until an answer wakes it (notify_answer), so it ends the moment the answer comes;
// with a test's sleeper installed it looks in steps of `step` of fake time.
bool wait_for_answer(const std::function<bool()>& done, std::chrono::milliseconds limit,
                     std::chrono::milliseconds step);
// Wakes the waits above to look again (after the answer they wait for is stored).
void notify_answer();

}  // namespace lv::snapshot
