#pragma once
// Shared states of the snapshot area and of the capture session that it shares with the
// shell and the capture commands. All are registered on first use (or by
// register_snapshot_states() at start) in lv::states() and looked up by type.
#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/guarded.h"
#include "core/shared_states.h"
#include "core/state_registry.h"

namespace lv::snapshot {

// The capture guard and the refit flag are the shared ones of core/shared_states.h.
using lv::CaptureInProgress;
using lv::MainWindowNeedsResize;

// Overlay handshake (see overlay.h).
struct OverlayReady {
  std::atomic<bool> flag{false};
};
struct OverlayAlive {
  std::atomic<bool> flag{false};
};
struct OverlayFrameReady {
  std::atomic<std::uint64_t> session{0};
};
struct OverlayNeedsReset {
  std::atomic<bool> flag{false};
};
struct OverlayPanesReady {
  Guarded<std::set<std::string>> labels;
};

// The display configuration at one moment; all 0 when the monitors could not be listed.
struct DisplayFingerprint {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  std::uint64_t count = 0;
  std::uint64_t scale_milli = 0;
  bool operator==(const DisplayFingerprint&) const = default;
  // DisplayFingerprint { bounds: (0, 0, 1920, 1080), count: 1, scale_milli: 1000 }
  std::string debug() const;
};
// The configuration the capture overlay was last built for.
struct OverlayFingerprint {
  Guarded<std::optional<DisplayFingerprint>> value;
};
// The state of type T, registering it when nobody has yet.
template <class T>
T& state() {
  auto p = lv::states().try_get<T>();
  if (!p) {
    lv::states().emplace<T>();
    p = lv::states().try_get<T>();
  }
  return *p;  // registered states live as long as the registry
}

// Registers every state of the area (snapshot, JPEG cache, handshake, fingerprints, guard).
void register_snapshot_states();

}  // namespace lv::snapshot
