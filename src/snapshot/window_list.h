#pragma once
// The capturable windows of other programs, their icons and source information, and the
// topmost one under the cursor.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/window_list.h"

namespace lv::snapshot {

using platform::WindowId;

struct WindowEntry {
  WindowId hwnd = 0;
  std::string title;
  std::int32_t width = 0, height = 0;
  std::optional<std::string> app;  // left null by enumerate_windows
};

// The filter of the window list, on the facts of one window.
bool is_capturable(const platform::ForeignWindow& w, std::uint32_t own_pid,
                   const std::vector<WindowId>& own_ids);
std::vector<WindowEntry> filter_windows(const std::vector<platform::ForeignWindow>& stack,
                                        std::uint32_t own_pid, const std::vector<WindowId>& own_ids);
// An error ("EnumWindows: ...") when the list could not be read.
Result<std::vector<WindowEntry>> enumerate_windows();
// [{"hwnd":..,"title":..,"width":..,"height":..,"app":..}, ...]
std::string windows_json(const std::vector<WindowEntry>& entries);

// The box the window list reports for a window (root coordinates); none when it is gone.
std::optional<platform::PixelRect> listed_window_box(WindowId hwnd);

// This program's own X11 windows (from the window service).
std::vector<WindowId> own_window_ids();

std::optional<platform::IconImage> window_icon_image(WindowId hwnd);
std::optional<platform::IconImage> process_icon_image(std::uint32_t pid);
// (app, title) of a window for the library entry.
std::pair<std::optional<std::string>, std::optional<std::string>> window_source_info(WindowId hwnd);
// Trims white space (and NULs) at both ends.
std::string trim_text(const std::string& s);

struct TopWindow {
  WindowId hwnd = 0;
  std::string title;
  platform::PixelRect frame;
  platform::CursorPos cursor;
  std::uint32_t pid = 0;
};
// The topmost capturable window whose frame contains the cursor.
std::optional<TopWindow> top_window_at(const std::vector<platform::ForeignWindow>& stack,
                                       platform::CursorPos cursor, std::uint32_t own_pid,
                                       const std::vector<WindowId>& own_ids);
std::optional<TopWindow> top_window_at_cursor();

}  // namespace lv::snapshot
