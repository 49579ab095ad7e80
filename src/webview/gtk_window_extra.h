#pragma once
// What the GTK window back-end's files share about a window (not for other areas): what GTK
// does not keep for us, stored on the window, and the few steps on it more than one file takes.
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "runtime/window_messages.h"

namespace lv::webview::gtk_window {

using namespace lv::runtime;

// What GTK does not keep for us, stored on the window.
struct Extra {
  bool maximizable = true, minimizable = true, shadow = false, below = false, above = false;
  bool content_protected = false, focusable = true, skip_taskbar = false, grab = false;
  bool cursor_hidden = false, ignore_cursor = false;
  std::optional<WindowTheme> theme;
  std::optional<Color> background;
  std::optional<ProgressStatus> progress_status;
  std::optional<std::uint32_t> progress;
  std::string cursor = "default";
  SizeConstraints limits;
  IconRef icon;
  std::optional<std::vector<platform::Rect>> region;  // logical pixels; none: the whole window
};

Extra& extra(NativeWindow w);
// The window's scale factor, at least 1.
int scale_of(NativeWindow w);
bool state_bit(NativeWindow w, GdkWindowState bit);
// Starts a move (no edge) or resize drag from where the pointer is now.
void drag_from_pointer(NativeWindow w, std::optional<GdkWindowEdge> edge);
// Input: nothing while the window ignores the cursor, else its region (or all of it).
void apply_input_shape(NativeWindow w);

}  // namespace lv::webview::gtk_window
