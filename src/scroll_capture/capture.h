#pragma once
// The scrolling capture's run: the target brought forward, scrolled step by step with
// injected input and grabbed after each step until its content stops moving, Esc or Enter
// is held, a grab fails or 60 grabs are made; then unchanging borders are trimmed and the
// frames stitched. Runs on one blocking-pool thread over the desktop it is given.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/scroll_desktop.h"
#include "scroll_capture/stitch.h"

namespace lv::scroll {

inline constexpr const char* kWgcFail = "E_SCROLL_WGC_FAIL";
inline constexpr const char* kStitchFail = "E_SCROLL_STITCH_FAIL";
// A grab that takes longer counts as failed.
inline constexpr std::chrono::milliseconds kGrabTimeout{3000};

// A rectangle in frame pixels from the top-left corner of the window's bounds.
struct FrameRect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const FrameRect&) const = default;
};

enum class ScrollMethod {
  Wheel,
  PostWheel,
  Keys
};

struct ScrollLoopConfig {
  // The longest wait after a step for the window to draw it and stop drawing.
  std::uint64_t settle_ms = 550;
  // The window counts as done drawing a step once it has drawn nothing for this long.
  std::uint64_t quiet_ms = 30;
  // A wheel that speeds up with quick notches (Scintilla's) takes its first pace again
  // after this long without a notch.
  std::uint64_t wheel_rest_ms = 300;
  std::optional<FrameRect> region;
  std::int32_t wheel_notches = 4;
  // The most notches one step takes, for programs that move little per notch.
  std::int32_t max_notches = 32;
  std::uint32_t max_frames = 60;
  // Columns at the right edge left out of every comparison: a scroll bar's thumb moves
  // there whatever the content does.
  std::uint32_t right_margin = 24;
  bool auto_trim = true;
};

// A wheel step should move at most this share of the rows between header and footer, so
// that the next frame still overlaps the last one; larger steps take fewer notches. One that
// moves less than kSmallStepShare takes more notches, up to kTargetStepShare of the view.
inline constexpr double kStepShareOfView = 0.6;
inline constexpr double kSmallStepShare = 0.3;
inline constexpr double kTargetStepShare = 0.5;

// What the run uses besides the desktop: the clock and sleeping, the progress event, the
// picker's close, the progress panel, shown once the target draws off-screen (so nothing of
// ours is ever in its image), and the page's scrollable area the accessibility tree names
// at a screen point (bounds what auto trim may cut).
struct LoopHooks {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::uint32_t frames)> progress;
  std::function<void()> close_picker;
  std::function<void()> show_panel;
  std::function<std::optional<platform::PixelRect>(std::int32_t x, std::int32_t y)> page_area;
};

// The stitched capture, or the text the user is shown.
using CaptureOutcome = Result<StitchResult>;

// Frame of `window`, or none (a failed grab logs "[scroll] WGC start 실패: ...").
std::optional<Frame> grab_window_frame(platform::ScrollDesktop& desk, platform::WindowId window);
Frame crop_frame(Frame image, const FrameRect& r);
bool is_flat_band(const Frame& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
// Mean |dR|+|dG|+|dB| over every 3rd row and 5th column of two frames of the same size.
double frame_difference(const Frame& last, const Frame& next);
// What is left of the frames without the fixed frame around their moving content: the rows
// above and below it that stay the same in every frame, and the side columns of fixed panels
// (with the plain columns beside them), never columns that move with the content. Rows are
// cut outside `page` (the page's scrollable area, in frame pixels, whose outside counts as
// fixed whatever changes in it) when it is known; without
// it, along the plain rows of the bands, and a plain band stays. None when nothing would be
// trimmed or less than 200 x 200 would be left.
std::optional<FrameRect> trim_box(const std::vector<Frame>& frames, std::uint32_t right_margin,
                                  const std::optional<FrameRect>& page = std::nullopt);
// Trims every frame of frame 0's size to the trim box (kept in `trimmed` when given); false
// when nothing was trimmed.
bool auto_trim(std::vector<Frame>& frames, std::uint32_t right_margin = 24,
               const std::optional<FrameRect>& page = std::nullopt, FrameRect* trimmed = nullptr);
// The bands of a `w` x `h` frame that lie outside `page` (none without one).
FixedBands outside_of(const std::optional<FrameRect>& page, std::uint32_t w, std::uint32_t h);

// Waits up to `ms` while watching Esc and Enter; true when a stop is requested.
bool wait_or_stop(platform::ScrollDesktop& desk, const LoopHooks& hooks, std::uint64_t ms, bool& stop_requested);
void bring_to_front(platform::ScrollDesktop& desk, const LoopHooks& hooks, platform::WindowId window);
CaptureOutcome scroll_capture_loop(platform::ScrollDesktop& desk, const LoopHooks& hooks, platform::WindowId window,
                                   const ScrollLoopConfig& cfg, bool& stop_requested);
// The whole run: the picker closed, the target activated and redirected, the loop.
CaptureOutcome run_scroll_capture(platform::ScrollDesktop& desk, const LoopHooks& hooks, platform::WindowId window,
                                  std::optional<FrameRect> region, bool auto_trim);

}  // namespace lv::scroll
