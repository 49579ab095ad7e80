#pragma once
// The recording frame's shared state: the rectangle the frame stands around (logical desktop
// coordinates), its ratio, the followed window and the flags the frame commands, the
// recording start and stop, the layout, the watchdog, the window tracker and the shell's
// entry flows read and write. One instance lives in lv::states(); every field has its own
// guard and no code holds two at once.
#include <atomic>
#include <cstdint>
#include <optional>

#include "commands/records.h"
#include "core/guarded.h"

namespace lv::recording {

using commands::VideoRatio;
using commands::VideoRect;

struct VideoOverlayState {
  Guarded<std::optional<VideoRatio>> ratio;
  Guarded<std::optional<VideoRect>> rect;
  Guarded<std::optional<std::int64_t>> capture_hwnd;  // the recorded window in window mode
  std::atomic<std::uint64_t> tracker_epoch{0};        // a tracker runs while this is its own
  Guarded<bool> active{false};
  Guarded<bool> recording{false};
  Guarded<bool> region_selecting{false};
  Guarded<bool> adjustable{false};
  std::atomic<bool> alive{false};  // the page answered the last ping
  std::atomic<bool> panel_cut{false};  // the last layout left part of the panel out
};

inline constexpr const char* kFrameLabel = "vrov_overlay";

}  // namespace lv::recording
