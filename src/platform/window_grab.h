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

namespace lv::platform {

struct GrabbedFrame {
  std::vector<std::uint8_t> rgba;  // straight alpha; opaque for windows without alpha
  std::uint32_t width = 0, height = 0;
};

struct GrabResult {
  std::optional<GrabbedFrame> frame;  // none: the window gave no frame (gone, unmapped)
  std::string error;                  // non-empty when the grab itself failed
  bool ok() const { return error.empty(); }
};

class WindowGrabber {
 public:
  virtual ~WindowGrabber() = default;
  // Waits at most `timeout` for the window's content.
  virtual GrabResult grab(std::int64_t window, std::chrono::milliseconds timeout) = 0;
};

// Turns 32-bit pixels read from X into RGBA: depth 24 gets alpha 255, depth 32 is
// un-premultiplied.
void x_pixels_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width,
                      std::uint32_t height, int depth, std::uint8_t* dst);

}  // namespace lv::platform
