/*
 * Answers display, pixel, window and element queries from plain public fields that a test fills
 * in. The classes share no state: each has its own public mutex `m`, which a test can take to
 * change fields while another thread is querying. A non-empty `error` makes the monitor list, the
 * screen copy or the window stack fail. The other queries don't look at it.
 */
#pragma once
// In-memory snapshot services for tests: a display with settable monitors, a screen that
// serves pixels from a test framebuffer, a window stack and an element finder.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "platform/snapshot_services.h"

namespace lv::platform::fake {

class FakeDisplay : public DisplayInfo {
 public:
  Result<std::vector<Monitor>> monitors() override {
    std::lock_guard<std::mutex> l(m);
    // Counted before the error check, so failed queries are included.
    ++monitor_calls;
    if (!error.empty()) return err(error);
    return list;
  }
  ScreenMetrics screen_metrics() override {
    std::lock_guard<std::mutex> l(m);
    return metrics;
  }
  void set(std::vector<Monitor> mons, ScreenMetrics met) {
    std::lock_guard<std::mutex> l(m);
    list = std::move(mons);
    metrics = met;
    // Setting a new layout also ends a failure set earlier, so an error meant to last has to be
    // set after this call.
    error.clear();
  }
  std::mutex m;
  std::vector<Monitor> list;
  ScreenMetrics metrics;
  std::string error;
  int monitor_calls = 0;
};

// A framebuffer of the virtual screen whose top-left is (origin_x, origin_y).
class FakeScreen : public ScreenCopier {
 public:
  Result<ScreenCopy> copy(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                          CopyMethod) override {
    std::lock_guard<std::mutex> l(m);
    ++copies;
    // The hook runs before the error and size checks, so it can change the pixels or set `error`
    // for this same copy. It must write the fields directly: `fill` and `put` take `m`, which is
    // already held here and isn't recursive.
    if (before_copy) before_copy();
    if (!error.empty()) return err(error);
    // Checked before the casts below, where a negative size would turn into a huge unsigned one.
    if (w <= 0 || h <= 0) return err("BitBlt: invalid size");
    ScreenCopy r;
    r.image.width = std::uint32_t(w);
    r.image.height = std::uint32_t(h);
    r.image.rgba.assign(std::size_t(w) * std::size_t(h) * 4, 0);
    for (std::int64_t row = 0; row < h; ++row)
      for (std::int64_t col = 0; col < w; ++col) {
        std::uint8_t* d = &r.image.rgba[(std::size_t(row) * std::size_t(w) + std::size_t(col)) * 4];
        // Set before the bounds test, so pixels outside the framebuffer come out opaque black
        // instead of transparent.
        d[3] = 255;
        // Maps a screen position to a framebuffer one. With origin_x -1920, x -1900 and col 5, fx
        // is 25. The 64-bit loop counters keep the sums from overflowing near the ends of the
        // 32-bit range.
        std::int64_t fx = x + col - origin_x, fy = y + row - origin_y;
        if (fx < 0 || fy < 0 || fx >= fb_width || fy >= fb_height) continue;
        const std::uint8_t* s = &fb[(std::size_t(fy) * std::size_t(fb_width) + std::size_t(fx)) * 4];
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
    return r;
  }
  // Fills the framebuffer with one colour.
  void fill(std::int32_t ox, std::int32_t oy, std::int32_t w, std::int32_t h, std::uint8_t r,
            std::uint8_t g, std::uint8_t b) {
    std::lock_guard<std::mutex> l(m);
    origin_x = ox;
    origin_y = oy;
    fb_width = w;
    fb_height = h;
    // Replaces the whole framebuffer, so earlier `put` pixels are lost and later copies see only
    // this area.
    fb.assign(std::size_t(w) * std::size_t(h) * 4, 0);
    for (std::size_t i = 0; i < fb.size(); i += 4) {
      fb[i] = r;
      fb[i + 1] = g;
      fb[i + 2] = b;
      fb[i + 3] = 255;
    }
  }
  void put(std::int32_t px, std::int32_t py, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::lock_guard<std::mutex> l(m);
    // Takes virtual screen coordinates, like `copy`. The point has to lie inside the area last
    // given to `fill`. Alpha keeps the 255 that `fill` wrote.
    std::size_t i = (std::size_t(py - origin_y) * std::size_t(fb_width) + std::size_t(px - origin_x)) * 4;
    fb[i] = r;
    fb[i + 1] = g;
    fb[i + 2] = b;
  }
  std::mutex m;
  std::int32_t origin_x = 0, origin_y = 0, fb_width = 0, fb_height = 0;
  std::vector<std::uint8_t> fb;
  std::string error;
  int copies = 0;
  std::function<void()> before_copy;  // runs under the lock at each copy
};

class FakeWindowDirectory : public WindowDirectory {
 public:
  Result<std::vector<ForeignWindow>> stack() override {
    std::lock_guard<std::mutex> l(m);
    if (!error.empty()) return err(error);
    return windows;
  }
  std::optional<CursorPos> cursor() override {
    std::lock_guard<std::mutex> l(m);
    return cursor_pos;
  }
  std::optional<ForeignWindow> window(WindowId id) override {
    std::lock_guard<std::mutex> l(m);
    // Looks only in `windows`, so a window listed just in `popup_windows` isn't found. With
    // duplicate ids the first entry wins.
    for (auto& w : windows)
      if (w.id == id) return w;
    return std::nullopt;
  }
  std::optional<IconImage> window_icon(WindowId id) override {
    std::lock_guard<std::mutex> l(m);
    auto it = icons.find(id);
    if (it == icons.end()) return std::nullopt;
    return it->second;
  }
  std::optional<IconImage> process_icon(std::uint32_t pid) override {
    std::lock_guard<std::mutex> l(m);
    auto it = pid_icons.find(pid);
    if (it == pid_icons.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::uint32_t> foreign_child_pids(WindowId id) override {
    std::lock_guard<std::mutex> l(m);
    auto it = child_pids.find(id);
    // An unknown window gives an empty list, the same answer as a window with no foreign children.
    return it == child_pids.end() ? std::vector<std::uint32_t>{} : it->second;
  }
  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    std::lock_guard<std::mutex> l(m);
    auto it = exe_paths.find(pid);
    if (it == exe_paths.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> program_description(std::uint32_t pid, WindowId) override {
    std::lock_guard<std::mutex> l(m);
    // Looked up by process alone, so all windows of one process share a description.
    auto it = descriptions.find(pid);
    if (it == descriptions.end()) return std::nullopt;
    return it->second;
  }
  std::vector<ForeignWindow> popups() override {
    std::lock_guard<std::mutex> l(m);
    return popup_windows;
  }
  std::mutex m;
  std::vector<ForeignWindow> windows;
  std::vector<ForeignWindow> popup_windows;
  std::string error;
  std::optional<CursorPos> cursor_pos;
  std::map<WindowId, IconImage> icons;
  std::map<std::uint32_t, IconImage> pid_icons;
  std::map<WindowId, std::vector<std::uint32_t>> child_pids;
  std::map<std::uint32_t, std::string> exe_paths;
  std::map<std::uint32_t, std::string> descriptions;
};

class FakeElementFinder : public ElementFinder {
 public:
  bool available() override { return is_available; }
  std::vector<PixelRect> elements_at(const ElementTarget& t, std::int32_t x, std::int32_t y,
                                     std::chrono::milliseconds budget) override {
    // Counted before the hook runs, so another thread can see that a query has begun while
    // `on_query` is still blocking.
    calls.fetch_add(1);
    given(budget);
    // Called without the lock, so a slow hook doesn't block other threads and may itself lock `m`
    // to change the answer. The answer is read afterwards and includes that change. Assign the
    // hook before queries start, as it is read unlocked.
    if (on_query) on_query(t, x, y);
    std::lock_guard<std::mutex> l(m);
    return rects;
  }
  std::optional<PixelRect> scroll_area(const ElementTarget& t, std::int32_t x, std::int32_t y,
                                       std::chrono::milliseconds budget) override {
    calls.fetch_add(1);
    given(budget);
    if (on_query) on_query(t, x, y);
    std::lock_guard<std::mutex> l(m);
    return scroll;
  }
  std::atomic<bool> is_available{true};
  std::atomic<int> calls{0};
  std::optional<PixelRect> scroll;  // the Scroll answer
  std::function<void(const ElementTarget&, std::int32_t, std::int32_t)> on_query;  // e.g. a slow provider
  std::mutex m;
  std::vector<PixelRect> rects;
  std::vector<std::chrono::milliseconds> budgets;  // the time each query was given, in order

 private:
  void given(std::chrono::milliseconds budget) {
    // Takes and releases the lock on its own, so callers must not hold `m`.
    std::lock_guard<std::mutex> l(m);
    budgets.push_back(budget);
  }
};

}  // namespace lv::platform::fake
