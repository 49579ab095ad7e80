#pragma once
#include <memory>

#include "platform/window_grab.h"

namespace lv::platform::linux_x11 {
// The X Composite grabber on a connection of its own (opened per grab, so no state is shared
// between threads).
std::unique_ptr<WindowGrabber> make_window_grabber();
}  // namespace lv::platform::linux_x11
