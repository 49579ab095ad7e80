#pragma once
// Where captures that do not come from a capture window begin: the busy rules, the guard
// and the snapshot, then a detached task for the rest.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lv::app {

enum class WindowPickerMode {
  Image,
  Video
};

bool video_capture_busy();
// True (with the refusal logged under `tag` and the picker focused) while a window picker or
// the scroll picker shows: no other flow starts meanwhile.
bool picker_flow_busy(const char* tag);
void start_region_capture();
void start_full_screen_capture(std::uint64_t monitor);
void start_virtual_screen_capture();
void start_window_capture();

// The main window's launcher (runs on a task).
Status start_capture_from_main(const std::string& kind, std::optional<std::uint64_t> monitor);

// Pickers and pre-built overlays.
void open_window_picker(WindowPickerMode mode);
void open_scroll_picker();

}  // namespace lv::app
