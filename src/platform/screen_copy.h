#pragma once
// One copy of a rectangle of the screen as RGBA (alpha 255, no cursor), rows top to bottom.
// Linux: MIT-SHM GetImage of the root window on the snapshot area's own XCB connection,
// plain GetImage when shared memory is not usable. Parts of the rectangle outside the
// screen come out black.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "core/result.h"

namespace lv::platform {

struct ScreenImage {
  PixelBytes rgba;  // width * height * 4 bytes
  std::uint32_t width = 0, height = 0;
};

// A copy's errors read "BitBlt: ..." or "GetDIBits returned 0 scan lines".
struct ScreenCopy {
  ScreenImage image;
  // Whether every pixel's red, green and blue are 0, when the copier learnt it on its way
  // (its conversion); unset when it did not.
  std::optional<bool> black;
  // The same pixels kept on the display server (an X pixmap of the copy's size), for a window
  // of the program to show without sending them back; 0 when there is none.
  unsigned long backdrop = 0;
};

enum class CopyMethod {
  Auto,
  SharedMemory,
  GetImage
};

class ScreenCopier {
 public:
  virtual ~ScreenCopier() = default;
  virtual Result<ScreenCopy> copy(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                  CopyMethod method = CopyMethod::Auto) = 0;
  // A copy that also leaves exactly the same pixels in the copier's one backdrop on the
  // server (overwritten by the next such copy of the same size). Where the server cannot
  // keep one, or the rectangle reaches past the screen, the copy alone.
  virtual Result<ScreenCopy> copy_with_backdrop(std::int32_t x, std::int32_t y, std::int32_t width,
                                                std::int32_t height) {
    return copy(x, y, width, height);
  }
  // Waits until none of the given windows (X ids) is on screen: each one unmapped and so is
  // the top-level around it (a window manager's frame is unmapped only once the manager
  // has seen the unmap). False when the limit passed first.
  virtual bool wait_unmapped(const std::vector<unsigned long>& windows, std::chrono::milliseconds limit) {
    (void)windows, (void)limit;
    return true;
  }
};

// 32-bit ZPixmap rows (B, G, R, X in memory, LSB first) to RGBA with alpha 255. True when
// any pixel has a colour (red, green or blue not 0), seen in the same pass. `dst` may be
// `src` with the same stride: the rows are converted in place.
bool bgrx_rows_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width,
                       std::uint32_t height, std::uint8_t* dst, std::size_t dst_stride);

}  // namespace lv::platform
