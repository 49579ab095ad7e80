#include "snapshot/states.h"

#include <fmt/format.h>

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

}  // namespace lv::snapshot
