#pragma once
// The recording frame window `vrov_overlay`: its commands, its layout on the window, the
// watchdog that brings it up (rebuilding a lost or frozen page) and the tracker that moves it
// with a recorded window. The recording core and the shell's entry flows reach it through
// these operations; what the frame needs of the core comes through FrameCore.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/windows.h"
#include "recording/frame/state.h"

namespace lv::recording {

// What the frame needs of the recording core and the shell. Unset members: no trace line,
// never recording, nothing to stop, the window list's box of a window, no exclusion.
struct FrameCore {
  std::function<void(const std::string&)> trace;  // the recording trace log
  std::function<bool()> recording_running;        // the status is Recording
  std::function<void()> stop_inner;               // the one stop request; returns at once
  // A window's rectangle on the screen in physical pixels.
  std::function<Result<platform::Rect>(std::int64_t hwnd)> window_capture_rect;
  // The window helper's answer: an error says why not.
  std::function<Status(const std::string& label)> exclude_from_capture;
};

// The state and what the frame needs of the core, registered by the shell's set-up
// (registering twice keeps the first).
void register_frame_state(FrameCore core);
VideoOverlayState& frame_state();

// Command bodies (main thread; the operations may be called from any thread).
void start_video_overlay(const VideoRect& rect, const std::optional<VideoRatio>& ratio);
void stop_video_overlay();
std::optional<VideoRect> get_video_overlay_rect();
Status request_overlay_layout();
Status video_overlay_set_ratio(const std::optional<VideoRatio>& ratio);
bool video_overlay_adjustable();
Status video_overlay_update_rect(const VideoRect& rect);
Status video_overlay_set_recording(bool recording);
// The stored rectangle laid out for recording (or not) without changing the recording flag.
Status video_overlay_lay_out_for_recording(bool recording);
void vrov_alive();

// Lays the frame out for one rectangle (logical desktop coordinates): the window's region
// and the "video-layout" event.
Status set_window_region(const VideoRect& rect, bool recording);
// A window's rectangle in logical desktop coordinates.
Result<VideoRect> window_logical_rect(std::int64_t hwnd);

// Builds `vrov_overlay` over the virtual screen, click-through and cloaked, with no region.
void build_video_overlay_window();
// Hides "main" and starts the watchdog for the rectangle as a task; returns at once.
void spawn_video_overlay_watchdog(const VideoRect& rect);
// The watchdog's body (a task): makes sure the window exists and answers, then shows it.
void watch_video_overlay(const VideoRect& rect);
// True when the page answered the ping in time (600 ms, or 4000 ms when patient).
bool ping_video_overlay(bool patient);
// The tracker's body (a task): follows the window while the epoch and the state say so.
void track_recorded_window(std::int64_t hwnd, std::uint64_t epoch);

// The page hooks.
inline constexpr const char* kPingScript = "window.__vrovPing && window.__vrovPing()";
inline constexpr const char* kWakeScript = "window.__voverlayWake && window.__voverlayWake()";

}  // namespace lv::recording
