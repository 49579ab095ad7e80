#pragma once
// The frozen snapshot of the whole virtual screen, the operations it is made from and the
// JPEG preview cache the overlay page loads.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <vector>

#include "core/result.h"
#include "imaging/image.h"
#include "platform/window_list.h"

namespace lv::snapshot {

// RGBA (alpha 255) of the virtual screen; immutable once stored.
struct Snapshot {
  imaging::Image image;
  double scale = 1.0;           // the primary monitor's scale at the copy; > 0
  std::int32_t x = 0, y = 0;    // the virtual screen's top-left, physical pixels
  // The same pixels on the display server for the overlay to show (0: none); it holds this
  // snapshot only until the next one is taken.
  unsigned long backdrop = 0;
  // Other programs' windows that no window manager places (open menus, popovers) on screen
  // at the copy, topmost first: the program may close them once the overlay takes the
  // keyboard, while the snapshot still shows them.
  struct Popup {
    platform::WindowId id = 0;
    std::uint32_t pid = 0;
    platform::PixelRect frame;
    // Its elements' rectangles, asked for at the copy while it was open; none when the
    // program did not answer in time.
    std::optional<std::vector<platform::PixelRect>> rects;
  };
  std::vector<Popup> popups;
  std::uint32_t width() const { return std::uint32_t(image.width); }
  std::uint32_t height() const { return std::uint32_t(image.height); }
  const PixelBytes& pixels() const { return image.rgba; }
};

// The current snapshot, replaced whole by each successful precapture_screen and never
// cleared. Readers take the shared pointer under the lock and read without it.
class SnapshotState {
 public:
  std::shared_ptr<const Snapshot> current() const {
    std::lock_guard<std::mutex> l(m_);
    return snap_;
  }
  void replace(std::shared_ptr<const Snapshot> s) {
    std::lock_guard<std::mutex> l(m_);
    snap_ = std::move(s);
  }

 private:
  mutable std::mutex m_;
  std::shared_ptr<const Snapshot> snap_;
};

// Path of a JPEG preview of the current snapshot, if any.
class JpegCache {
 public:
  std::optional<std::string> get() const {
    std::lock_guard<std::mutex> l(m_);
    return path_;
  }
  void set(std::optional<std::string> p) {
    std::lock_guard<std::mutex> l(m_);
    path_ = std::move(p);
  }
  void clear() { set(std::nullopt); }

 private:
  mutable std::mutex m_;
  std::optional<std::string> path_;
};

struct ScreenRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The virtual-screen rectangle (physical pixels); never fails: monitor union, then
// 1920 x 1080 at (0, 0) when the system metrics are unusable; sizes at least 1.
ScreenRect virtual_screen_rect();
// The primary monitor's scale factor: finite and > 0, else 1.0.
double primary_scale();

struct RgbaCopy {
  PixelBytes rgba;
  std::uint32_t width = 0, height = 0;
  std::optional<bool> black;  // every pixel black, when the copier saw it while converting
  unsigned long backdrop = 0;  // see platform::ScreenCopy
};
// One copy of a screen rectangle to RGBA; blocking.
Result<RgbaCopy> copy_screen_rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                  bool with_backdrop = false);

// Takes a new snapshot into SnapshotState; on failure the state is left as it was and the
// error text is returned. The program's own windows excluded from capture (overlays,
// toasts, the capture flash) are cloaked for the copy.
Status precapture_screen();

// True when every pixel's red, green and blue are 0.
bool all_black(std::span<const std::uint8_t> rgba);
// The copy is an entirely black frame: as its copier saw it, else all_black of its pixels.
bool black_frame(const RgbaCopy& copy);

// Folder for temporary capture files ($XDG_CACHE_HOME/screen-capture-tool/temp).
std::string capture_temp_dir();

}  // namespace lv::snapshot
