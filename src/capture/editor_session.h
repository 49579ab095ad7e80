#pragma once
// The one open annotation editor: its temporary image, its window and what the library
// needs when the result is filed. While a session exists it owns the capture guard.
#include <cstdint>
#include <optional>
#include <string>

#include "core/guarded.h"

namespace lv::capture {

struct EditorSession {
  std::string image_path;
  std::string window_label;
  std::string capture_kind;
  std::optional<std::string> initial_anns;
  std::optional<std::string> source_app, source_title;
  std::optional<std::string> result_uuid;
  std::optional<std::string> library_uuid;
  double scale = 1.0;
  std::uint32_t width = 0, height = 0;
  bool dirty = false;
};

struct EditorState {
  Guarded<std::optional<EditorSession>> session;
};

// Inner size of the editor window in logical pixels for an image of width x height
// physical pixels at `scale`: (min(max(w/s + 34, 1000), 1600), min(max(h/s + 158, 480), 1000)).
struct LogicalSize {
  double width, height;
};
LogicalSize editor_window_size(std::uint32_t width, std::uint32_t height, double scale);

// Milliseconds since the epoch, strictly increasing within the process, so two editors or
// crop files in one millisecond never share a name. 0-based when the clock is before 1970.
std::uint64_t unique_millis();

}  // namespace lv::capture
