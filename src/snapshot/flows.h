#pragma once
// Capture flows the shell starts: recapture and the region shortcut's restart, one-monitor
// and all-monitor captures (plain and over an open editor), the recording-region overlay,
// and the window picker. What they need of the capture session area and the shell comes
// in through CaptureLinks, filled by the application at start.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "imaging/image.h"

namespace lv::snapshot {

// The open editor session's image and window, taken out of EditorState.
struct TakenEditorSession {
  std::string image_path;
  std::string window_label;
};

// One still image for the after-capture dispatcher.
struct CapturedImage {
  imaging::Image image;
  double scale = 1.0;
  std::string kind;  // "fullscreen" or "virtual"
};

struct CaptureLinks {
  // Empties EditorState and hands back what it held; none when no session was open.
  std::function<std::optional<TakenEditorSession>()> take_editor_session;
  // cancel_editor: closes the editor without saving and releases the guard if one was open.
  std::function<void()> cancel_editor;
  // grab_full_screen / grab_virtual_screen: the plain captures; an error text or none.
  std::function<Status(std::uint32_t monitor_index)> grab_full_screen;
  std::function<Status()> grab_virtual_screen;
  // after_capture_dispatch: takes over the guard; an error text or none.
  std::function<Status(CapturedImage)> after_capture_dispatch;
  // Clears region_selecting of the recording frame state.
  std::function<void()> end_video_region_selection;
};
// The links given with the area's context, or empty ones.
CaptureLinks capture_links();

// The recapture flow: answers none when it reached the activation, else the snapshot's
// error text (the guard is then released).
Status recapture();
// The region shortcut's restart while a capture holds the guard.
void restart_region_selection();

// Flows of the one-monitor and all-monitor entries.
void monitor_capture_task(std::uint32_t index);
void monitor_capture_over_editor_task(std::uint32_t index);
void all_monitors_capture_task();
void all_monitors_capture_over_editor_task();
// Spawns the right variant for the guard's state (the shell's entries).
void start_full_screen_capture(std::uint32_t index);
void start_virtual_screen_capture();

// The recording-region selection's overlay activation.
void activate_video_region_overlay();

// Window picker.
enum class PickerMode {
  Image,
  Video
};
void open_window_picker(PickerMode mode);
void build_window_picker_window(const std::string& url, const std::string& title);
void window_picker_over_editor_task();

}  // namespace lv::snapshot
