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

enum class ScrollMethod { Wheel, PostWheel, Keys };

struct ScrollLoopConfig {
  std::uint64_t settle_ms = 550;
  std::optional<FrameRect> region;
  std::int32_t wheel_notches = 4;
  std::uint32_t max_frames = 60;
  // Columns at the right edge left out of every comparison: a scroll bar's thumb moves
  // there whatever the content does.
  std::uint32_t right_margin = 24;
  bool auto_trim = true;
};

// A wheel step should move at most this share of the rows between header and footer, so
// that the next frame still overlaps the last one; larger steps take fewer notches.
inline constexpr double kStepShareOfView = 0.6;

// What the run uses besides the desktop: sleeping, the progress event, the picker's close,
// and the progress panel, shown once the target draws off-screen (so nothing of ours is
// ever in its image).
struct LoopHooks {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(std::uint32_t frames)> progress;
  std::function<void()> close_picker;
  std::function<void()> show_panel;
};

// The stitched capture, or the text the user is shown.
using CaptureOutcome = Result<StitchResult>;

// Frame of `window`, or none (a failed grab logs "[scroll] WGC start 실패: ...").
std::optional<Frame> grab_window_frame(platform::ScrollDesktop& desk, platform::WindowId window);
Frame crop_frame(Frame image, const FrameRect& r);
bool is_flat_band(const Frame& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
// Mean |dR|+|dG|+|dB| over every 3rd row and 5th column of two frames of the same size.
double frame_difference(const Frame& last, const Frame& next);
// What is left of frames 0 and 1 without their static borders with content (a flat margin
// stays); none when nothing would be trimmed or less than 200 x 200 would be left.
std::optional<FrameRect> trim_box(const Frame& a, const Frame& b);
// Trims the static borders of frames 0 and 1 from every frame of their size; false when
// nothing was trimmed.
bool auto_trim(std::vector<Frame>& frames);

// Waits up to `ms` while watching Esc and Enter; true when a stop is requested.
bool wait_or_stop(platform::ScrollDesktop& desk, const LoopHooks& hooks, std::uint64_t ms, bool& stop_requested);
void bring_to_front(platform::ScrollDesktop& desk, const LoopHooks& hooks, platform::WindowId window);
CaptureOutcome scroll_capture_loop(platform::ScrollDesktop& desk, const LoopHooks& hooks, platform::WindowId window,
                                   const ScrollLoopConfig& cfg, bool& stop_requested);
// The whole run: the picker closed, the target activated and redirected, the loop.
CaptureOutcome run_scroll_capture(platform::ScrollDesktop& desk, const LoopHooks& hooks, platform::WindowId window,
                                  std::optional<FrameRect> region, bool auto_trim);

}  // namespace lv::scroll
