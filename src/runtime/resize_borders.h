#pragma once
// The edge logic of undecorated resizable windows, as plain functions: which edge a pointer
// position names inside the frame band, whether a press there starts a resize, and the
// band's shape. The GTK side (an input-only child over the page) draws on these.
#include <cstdint>
#include <vector>

namespace lv::runtime {

// Hit codes, numbered as the system's own codes for the same edges.
enum class Edge : int {
  None = -1,  // transparent: input goes to the page
  Left = 10,
  Right = 11,
  Top = 12,
  TopLeft = 13,
  TopRight = 14,
  Bottom = 15,
  BottomLeft = 16,
  BottomRight = 17,
};

struct EdgeHit {
  Edge edge = Edge::None;
  bool forward = false;  // whether a left-button press here is handed to the window
};

// The classification table, indexed by the bands hit (left, right, top, bottom).
EdgeHit classify_edge(bool left, bool right, bool top, bool bottom);

struct BandRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const BandRect&) const = default;
};

// Classifies a point (window coordinates) of a window `width` × `height` with bands
// `bx`, `by`. In shadow mode only the top band exists and every hit there is Top.
// `resizable` false: nothing is answered (the window is not sizeable).
EdgeHit hit_test(int x, int y, int width, int height, int bx, int by, bool shadow,
                 bool resizable = true);

// The band as rectangles (outer minus inner): the ring, or with shadow the top band only.
std::vector<BandRect> band_region(int width, int height, int bx, int by, bool shadow);

}  // namespace lv::runtime
