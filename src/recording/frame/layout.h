#pragma once
// Where the recording frame's pieces go for one rectangle: the panel beside, below or on
// another monitor, the ratio bar, the "video-layout" record the page draws from, and the
// window region (physical pixels from the window's top-left) that shows them.
//
// The ring lies wholly outside the recorded rectangle (X11 cannot keep a window out of a
// screen copy), laid from the same rounded physical rectangle a recording records; while a
// screen area records, the region also leaves that rectangle out, so nothing of the frame
// can reach a recorded pixel. All arithmetic is 64-bit and every rectangle is clipped to the
// window before it becomes an X rectangle.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/records.h"
#include "core/result.h"
#include "platform/display.h"
#include "platform/windows.h"

namespace lv::recording {

inline constexpr double kPanelW = 258, kPanelH = 222, kPanelGap = 8, kPanelLift = 2;
inline constexpr double kPanelBottomGap = 8;
inline constexpr double kRatioBarW = 303, kRatioBarH = 40, kRatioBarBottom = 28;
inline constexpr double kRing = 10;  // the band outside the rectangle (logical pixels)
inline constexpr double kLine = 2;   // while recording, only the frame's lines are shown

struct LayoutInput {
  commands::VideoRect rect;           // logical desktop coordinates, as stored
  bool recording = false;
  bool adjustable = false;
  bool window_mode = false;           // a followed window: recorded from its own pixels
  std::optional<commands::VideoRatio> ratio;
  std::vector<platform::Monitor> monitors;
  std::optional<std::size_t> primary;  // index into monitors
  std::int32_t vx = 0, vy = 0;          // the virtual screen's physical top-left
  std::int32_t vw = 0, vh = 0;          // and size (the window's)
};

struct FrameLayout {
  commands::VideoLayout layout;
  bool panel_cut = false;  // recording: part of the panel lies in the recorded pixels, not shown
  std::vector<platform::Rect> region;
};

// The layout, or "no primary monitor".
Result<FrameLayout> lay_out_frame(const LayoutInput& in);

// The primary scale: the primary monitor's factor when it is finite and above 0, else 1.
double layout_scale(const LayoutInput& in);
// round(v × s) half away from zero, clamped to 64-bit range (NaN → 0).
std::int64_t to_physical(double v, double s);
// Truncated v / s clamped to the 32-bit range (NaN → 0).
std::int32_t to_logical(double v, double s);

}  // namespace lv::recording
