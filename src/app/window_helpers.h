#pragma once
// Native properties of our own web-view windows, by window label.
#include <string>

#include "core/result.h"

namespace lv::app {

// The program's icon (the embedded image); failures are silent.
void set_window_icon(const std::string& label);
// Makes the embedded image the icon every window carries from its creation on; the program
// stops when the window service refuses it.
void default_window_icon();
// Mapped but not seen, and no input ("hwnd: ..." when there is no such window).
Status cloak_window(const std::string& label, bool cloaked);
// X11 has no rounded-corner or capture-exclusion attribute: always the unsupported text.
Status set_corner_preference(const std::string& label);
Status exclude_from_capture(const std::string& label);

}  // namespace lv::app
