#pragma once
// Candidate rectangles for snapping the overlay's selection to what lies under the cursor:
// the window's accessible elements, one pixel box found by edge detection, and the window's
// frame, in the overlay page's logical pixels.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_list.h"
#include "snapshot/snapshot.h"
#include "snapshot/window_list.h"

namespace lv::snapshot {

struct LogicalRect {
  double x = 0, y = 0, w = 0, h = 0;
};

struct ElementHits {
  std::int64_t hwnd = 0;
  std::vector<LogicalRect> rects;
  bool pending = false;
};

// The inputs of one answer, gathered by elements_under_cursor.
struct SnapInputs {
  std::optional<TopWindow> window;
  std::optional<platform::CursorPos> cursor;  // used when there is no window
  std::int32_t vs_left = 0, vs_top = 0;       // virtual screen's top-left
  double scale = 1.0;                         // primary monitor's scale
  // The elements answer; none when the worker did not answer in time.
  std::optional<std::vector<platform::PixelRect>> elements;
  std::shared_ptr<const Snapshot> snapshot;
};

// The body of elements_under_cursor on gathered inputs; none when there is neither a
// window nor a cursor position.
std::optional<ElementHits> compose_element_hits(const SnapInputs& in);
// Gathers the inputs (window under the cursor, the worker's 120 ms answer, the snapshot)
// and composes the answer.
std::optional<ElementHits> elements_under_cursor();
// {"hwnd":..,"rects":[{"x":..,"y":..,"w":..,"h":..}],"pending":..} or null.
std::string element_hits_json(const std::optional<ElementHits>& hits);

}  // namespace lv::snapshot
