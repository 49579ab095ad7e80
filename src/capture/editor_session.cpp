/*
 * Works out the editor's window size and hands out unique time stamps, sharing only one atomic
 * counter between calls.
 */
#include "capture/editor_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace lv::capture {

LogicalSize editor_window_size(std::uint32_t width, std::uint32_t height, double scale) {
  // The negated test also catches NaN.
  if (!(scale > 0)) scale = 1.0;
  double w = std::min(std::max(width / scale + 34.0, 1000.0), 1600.0);
  double h = std::min(std::max(height / scale + 158.0, 480.0), 1000.0);
  return {w, h};
}

std::uint64_t unique_millis() {
  static std::atomic<std::uint64_t> last{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  std::uint64_t t = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  std::uint64_t prev = last.load();
  for (;;) {
    std::uint64_t next = std::max(t, prev + 1);
    // A failed exchange reloads prev, so next is recomputed: t = 100 with prev = 100 gives 101.
    if (last.compare_exchange_weak(prev, next)) return next;
  }
}

}  // namespace lv::capture
