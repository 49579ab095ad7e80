#pragma once
// What a scrolling capture does on the desktop: frames of one foreign window, injected
// scroll input, the pointer, activation and the stop keys. Linux: one XCB connection per run
// (the target is redirected with X Composite for the run and each grab reads its pixmap
// after a sync; X Damage tells when the program draws into it), XTest for the wheel (button 5
// per notch) and Page Down, XWarpPointer for the pointer, _NET_ACTIVE_WINDOW for activation,
// XQueryKeymap for Esc and Enter.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "core/result.h"
#include "platform/window_list.h"

namespace lv::platform {

struct ScrollFrame {
  PixelBytes rgba;
  std::uint32_t width = 0, height = 0;
};

class ScrollDesktop {
 public:
  virtual ~ScrollDesktop() = default;
  // The window's client area on the root window without client-side shadows
  // (_GTK_FRAME_EXTENTS); none when it cannot be read or is empty.
  virtual std::optional<PixelRect> window_bounds(WindowId w) = 0;
  virtual std::string window_title(WindowId w) = 0;
  // The top-level window's title at a point ("<none>" when none) and the active window's.
  virtual std::string title_at_point(std::int32_t x, std::int32_t y) = 0;
  virtual std::string foreground_title() = 0;
  virtual std::optional<WindowId> foreground() = 0;
  // Makes the window the active one and raises it; false when it could not be asked.
  virtual bool activate(WindowId w) = 0;
  // Keeps the window's content off-screen for the run; an error when that is impossible (no
  // Composite extension, a window that does not exist).
  virtual Status begin(WindowId w) = 0;
  // One frame of the client area (alpha 255) as it is now; at most `timeout`. No frame when
  // the window gave none (gone, empty); an error (logged by the caller) when the grab failed.
  virtual Result<std::optional<ScrollFrame>> grab(WindowId w, std::chrono::milliseconds timeout) = 0;
  // Waits at most `at_most` for the program to draw into the window begun (X Damage); true as
  // soon as it has drawn since the last call, false when it stayed quiet. Where drawing cannot
  // be watched, it waits the whole time and answers true: the window never looks quiet, so a
  // run falls back to its longest waits.
  virtual bool wait_for_drawing(std::chrono::milliseconds at_most) = 0;

  virtual std::optional<CursorPos> cursor() = 0;
  virtual void set_cursor(std::int32_t x, std::int32_t y) = 0;
  // One button-5 click per notch at the pointer.
  virtual void wheel(std::int32_t notches) = 0;
  // Synthetic button-5 events to the deepest window under the point.
  virtual void post_wheel(std::int32_t x, std::int32_t y, std::int32_t notches) = 0;
  virtual void page_down() = 0;
  // Whether the window takes keys as input rather than scrolling on them (a terminal sends
  // Page Down to the program it runs): such a window never gets the key fallback.
  virtual bool takes_keys_as_input(WindowId w) = 0;
  // Whether Esc or Enter is held now.
  virtual bool stop_keys_down() = 0;
};

// A desktop on a connection of its own (null when the display cannot be opened).
std::unique_ptr<ScrollDesktop> open_scroll_desktop();
// The client-area bounds function of scrolling capture, for callers without a run (the hit
// test, the command's region conversion).
std::optional<PixelRect> scroll_window_bounds(WindowId w);

}  // namespace lv::platform
