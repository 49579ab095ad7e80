/*
 * Registers the capture area's shared states and runs its timed waits, either on the real clock or
 * through an installed sleeper. That sleeper, guarded by g_sleep_m, decides which: with one set,
 * wait_for_answer polls through sleep_for; without one, it blocks on g_answer until notify_answer
 * wakes it and done holds, or the limit passes.
 */
#include "snapshot/states.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "snapshot/snapshot.h"
#include "snapshot/timing.h"

namespace lv::snapshot {

std::string DisplayFingerprint::debug() const {
  return fmt::format("DisplayFingerprint {{ bounds: ({}, {}, {}, {}), count: {}, scale_milli: {} }}",
                     x, y, width, height, count, scale_milli);
}

void register_snapshot_states() {
  state<SnapshotState>();
  state<JpegCache>();
  state<CaptureInProgress>();
  state<OverlayReady>();
  state<OverlayAlive>();
  state<OverlayFrameReady>();
  state<OverlayNeedsReset>();
  state<OverlayPanesReady>();
  state<OverlayFingerprint>();
  state<MainWindowNeedsResize>();
}

namespace {
std::mutex g_sleep_m;
Sleeper g_sleeper;
}  // namespace

void sleep_for(std::chrono::milliseconds d) {
  Sleeper s;
  {
    std::lock_guard<std::mutex> l(g_sleep_m);
    // Copied out so that the sleeper runs without the lock held and may itself call sleep_for or
    // set_sleeper.
    s = g_sleeper;
  }
  if (s)
    s(d);
  else
    std::this_thread::sleep_for(d);
}

Sleeper set_sleeper(Sleeper s) {
  std::lock_guard<std::mutex> l(g_sleep_m);
  std::swap(g_sleeper, s);
  return s;
}

namespace {
std::mutex g_answer_m;
std::condition_variable g_answer;
}  // namespace

bool wait_for_answer(const std::function<bool()>& done, std::chrono::milliseconds limit,
                     std::chrono::milliseconds step) {
  bool fake = false;
  {
    std::lock_guard<std::mutex> l(g_sleep_m);
    fake = static_cast<bool>(g_sleeper);
  }
  if (fake) {
    // Sleeps before each look: a limit of 100 with a step of 30 looks at 30, 60, 90 and 120, and a
    // limit of 0 never calls done. The step must be above 0, or the loop ends only when done
    // holds.
    for (std::chrono::milliseconds waited{0}; waited < limit; waited += step) {
      sleep_for(step);
      if (done()) return true;
    }
    return false;
  }
  std::unique_lock<std::mutex> l(g_answer_m);
  return g_answer.wait_for(l, limit, done);
}

// Taking the lock, even for nothing, keeps the wake from falling between a waiter's look at done
// and its going to sleep, where it would be lost.
void notify_answer() {
  { std::lock_guard<std::mutex> l(g_answer_m); }
  g_answer.notify_all();
}

}  // namespace lv::snapshot
