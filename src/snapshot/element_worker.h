#pragma once
// The "scroll-uia" worker: one long-lived thread that owns the accessibility client and
// answers questions about one window's elements at one point. Askers wait at most 120 ms;
// a later answer is thrown away. When accessibility is not available the worker answers
// every question at once with an empty list.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/elements.h"

namespace lv::snapshot {

// Popup: all the elements of a menu or popover on screen, searched now, unsorted (the point
// is not used).
enum class UiaQueryKind : std::uint8_t {
  Scroll = 0,
  Elements = 1,
  Popup = 2
};

inline constexpr std::chrono::milliseconds kUiaWait{120};

// Queues one question and waits for the answer, both within `wait` (120 ms, a pointer's
// hover); none on time-out, when the queue stays full, or when the worker cannot be reached.
std::optional<std::vector<platform::PixelRect>> request_uia_worker(UiaQueryKind kind,
                                                                   const platform::ElementTarget& target,
                                                                   std::int32_t x, std::int32_t y,
                                                                   std::chrono::milliseconds wait = kUiaWait);
// The first call starts the worker and sends one throw-away question; later calls do nothing.
void prewarm_uia_worker();

// The Elements answer from raw element rectangles: those of at least 8 x 8 containing the
// point, exact duplicates dropped, sorted by area (stable), smallest first.
std::vector<platform::PixelRect> normalize_element_rects(const std::vector<platform::PixelRect>& raw,
                                                         std::int32_t x, std::int32_t y);

}  // namespace lv::snapshot
