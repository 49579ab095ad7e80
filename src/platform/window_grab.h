#pragma once
// One image of one foreign top-level window with its own content, even where other windows
// cover it. Linux: the X Composite extension names the window's off-screen pixmap (the
// window is redirected for the grab when no compositor does so already) and the pixels are
// read on the grabber's own XCB connection.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "core/result.h"

namespace lv::platform {

struct GrabbedFrame {
  PixelBytes rgba;  // straight alpha; opaque for windows without alpha
  std::uint32_t width = 0, height = 0;
  std::int32_t x = 0, y = 0;  // where the image's top-left corner is on the root window
};

class WindowGrabber {
 public:
  virtual ~WindowGrabber() = default;
  // The whole top-level window that holds `window` (the window manager's frame included),
  // once every part of it, covered ones included, has been repainted into its off-screen
  // image (the drawing has settled) or `timeout` has passed. A handle that names no mapped window is an error ("window capture start:
  // ..."); a window that goes away during the grab (gone, unmapped) gives no frame.
  virtual Result<std::optional<GrabbedFrame>> grab(std::int64_t window, std::chrono::milliseconds timeout) = 0;
};

// Turns 32-bit pixels read from X into RGBA: depth 24 gets alpha 255, depth 32 is
// un-premultiplied.
void x_pixels_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width,
                      std::uint32_t height, int depth, std::uint8_t* dst);

}  // namespace lv::platform
