// The runtime's pure pieces: edge table, placement arithmetic, listeners, store borrows,
// error-dialog markup.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "core/panic.h"
#include "support/temp_home.h"
#include "runtime/error_dialog_text.h"
#include "runtime/listeners.h"
#include "runtime/placement.h"
#include "runtime/resize_borders.h"
#include "runtime/windows_store.h"

namespace lv::runtime {
namespace {

// Covers all 16 combinations of the left, right, top and bottom bands. One band, or two that meet
// at a corner, names an edge. Any combination holding two opposite bands gives None with forward
// false, which sets it apart from the plain interior, where forward is true.
TEST(ResizeEdges, ClassificationTable) {
  struct Row {
    bool l, r, t, b;
    Edge edge;
    bool forward;
  };
  const Row rows[] = {
      {0, 0, 0, 0, Edge::None, true},
      {1, 0, 0, 0, Edge::Left, true},
      {0, 1, 0, 0, Edge::Right, true},
      {0, 0, 1, 0, Edge::Top, true},
      {1, 0, 1, 0, Edge::TopLeft, true},
      {0, 1, 1, 0, Edge::TopRight, true},
      {0, 0, 0, 1, Edge::Bottom, true},
      {1, 0, 0, 1, Edge::BottomLeft, true},
      {0, 1, 0, 1, Edge::BottomRight, true},
      {1, 1, 0, 0, Edge::None, false},
      {1, 1, 1, 0, Edge::None, false},
      {0, 0, 1, 1, Edge::None, false},
      {1, 1, 0, 1, Edge::None, false},
      {1, 0, 1, 1, Edge::None, false},
      {0, 1, 1, 1, Edge::None, false},
      {1, 1, 1, 1, Edge::None, false},
  };
  for (auto& row : rows) {
    auto h = classify_edge(row.l, row.r, row.t, row.b);
    // A failure prints the four inputs as digits, so 1010 means left and top.
    EXPECT_EQ(h.edge, row.edge) << row.l << row.r << row.t << row.b;
    EXPECT_EQ(h.forward, row.forward) << row.l << row.r << row.t << row.b;
  }
}

TEST(ResizeEdges, HitTestOnAWindow) {
  // 200 × 100 with 4 px bands.
  EXPECT_EQ(hit_test(0, 50, 200, 100, 4, 4, false).edge, Edge::Left);
  EXPECT_EQ(hit_test(3, 50, 200, 100, 4, 4, false).edge, Edge::Left);
  // Bands are half-open: with 4 pixels the left one covers x 0 to 3, and x 4 is already interior.
  EXPECT_EQ(hit_test(4, 50, 200, 100, 4, 4, false).edge, Edge::None);
  // The right band starts at 200 - 4 = 196.
  EXPECT_EQ(hit_test(196, 50, 200, 100, 4, 4, false).edge, Edge::Right);
  EXPECT_EQ(hit_test(199, 99, 200, 100, 4, 4, false).edge, Edge::BottomRight);
  EXPECT_EQ(hit_test(0, 0, 200, 100, 4, 4, false).edge, Edge::TopLeft);
  // Shadow mode: the top band answers Top everywhere, corners included.
  EXPECT_EQ(hit_test(0, 0, 200, 100, 4, 4, true).edge, Edge::Top);
  // Without the shadow this point would lie in the top and right bands and count as a corner.
  EXPECT_EQ(hit_test(199, 2, 200, 100, 4, 4, true).edge, Edge::Top);
  // Narrower than two bands: both side bands overlap, transparent and not forwarded.
  auto narrow = hit_test(3, 50, 6, 100, 4, 4, false);
  // In a width of 6 the left band covers 0 to 3 and the right one 2 to 5, so x 3 is in both.
  EXPECT_EQ(narrow.edge, Edge::None);
  EXPECT_FALSE(narrow.forward);
  // A window that cannot be resized has no edges, even at a point inside a band.
  EXPECT_EQ(hit_test(0, 50, 200, 100, 4, 4, false, /*resizable=*/false).edge, Edge::None);
}

// The rectangles must cover the same bands as the hit test without overlapping. Top and bottom
// take the full width, and the sides fill only the 100 - 2 × 4 = 92 rows between them.
TEST(ResizeEdges, BandRegion) {
  auto ring = band_region(200, 100, 4, 4, false);
  ASSERT_EQ(ring.size(), 4u);
  EXPECT_EQ(ring[0], (BandRect{0, 0, 200, 4}));
  EXPECT_EQ(ring[1], (BandRect{0, 96, 200, 4}));
  EXPECT_EQ(ring[2], (BandRect{0, 4, 4, 92}));
  EXPECT_EQ(ring[3], (BandRect{196, 4, 4, 92}));
  auto top = band_region(200, 100, 4, 4, true);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0], (BandRect{0, 0, 200, 4}));
  // Two 4 pixel bands do not fit into a width of 6, so the whole window becomes a single
  // rectangle.
  EXPECT_EQ(band_region(6, 100, 4, 4, false), (std::vector<BandRect>{{0, 0, 6, 100}}));
  EXPECT_TRUE(band_region(0, 100, 4, 4, false).empty());
}

// Half the free space is added to the area's origin. (300 - 101) / 2 = 99.5 gives 99, and for an
// oversized window (300 - 401) / 2 = -50.5 gives -50, where rounding down would give -51.
TEST(Placement, CentreTruncatesTowardZero) {
  EXPECT_EQ(center_in_work_area(101, 51, {0, 0, 300, 200}), (Point{99, 74}));
  EXPECT_EQ(center_in_work_area(401, 51, {0, 0, 300, 200}), (Point{-50, 74}));
  // The area's own origin may be negative: 1920 + 100 = 2020 and -200 + 50 = -150.
  EXPECT_EQ(center_in_work_area(100, 100, {1920, -200, 300, 200}), (Point{2020, -150}));
}

TEST(Placement, NeverWraps) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(saturating_sub(kMin, 1), kMin);
  EXPECT_EQ(saturating_add(kMax, 5), kMax);
  // The margin comes off both sides, 10 - 2 × 20 = -30, and a negative size becomes 0 while the
  // origin still moves by 20.
  EXPECT_EQ(shrink({0, 0, 10, 10}, 20), (WorkArea{20, 20, 0, 0}));
  // The origin would pass the largest value and stops there; the width still loses 2 × 8 = 16.
  EXPECT_EQ(shrink({kMax - 1, 0, kMax, 4}, 8), (WorkArea{kMax, 8, kMax - 16, 0}));
  EXPECT_EQ(center_in_work_area(kMin, kMin, {kMax, kMax, kMax, kMax}), (Point{kMax, kMax}));
}

// In the regular rows the resolution is the larger of 96 × scale and the font resolution: scale 2
// with 144 gives 192, with 288 it gives 288. The thickness is that resolution divided by 24, so
// 192 gives 8 pixels.
TEST(Placement, FrameThicknessFollowsTheWindowsDpi) {
  struct Case {
    int scale;
    double font_dpi;
    std::uint32_t dpi;
    std::int32_t frame;
  };
  const Case cases[] = {
      {1, 96, 96, 4}, {1, -1, 96, 4}, {1, NAN, 96, 4}, {0, 96, 96, 4},  // unset: 96
      {1, 120, 120, 5},
      {1, 144, 144, 6},
      {2, 96, 192, 8},
      {2, 144, 192, 8},
      {2, 288, 288, 12},
      {1, 1e9, 96, 4},    // an absurd resolution counts as unset
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_dpi_from(c.scale, c.font_dpi), c.dpi) << c.scale << " " << c.font_dpi;
    EXPECT_EQ(frame_thickness_for_dpi(c.dpi), c.frame) << c.dpi;
  }
  EXPECT_EQ(frame_thickness_for_dpi(0), 1);  // never a band of nothing
  EXPECT_EQ(frame_thickness_for_dpi(108), 5);  // 4.5 rounds up
}

// The margin is subtracted once from the area, not once per side: a height of 1200 with margin 40
// becomes 1032 - 40 = 992. Centring then uses the whole area, so y is 24 + (1032 - 992) / 2 = 44.
// Only centring marks the result as positioned.
TEST(Placement, NewWindowsFitTheWorkAreaMinusTheMargin) {
  const WorkArea work{0, 24, 1920, 1032};  // a 24-pixel panel on top
  struct Case {
    std::uint32_t w, h;
    bool center;
    std::optional<MarginSize> margin;
    Placement want;
  } cases[] = {
      // Centred, fits: the size stays.
      {960, 680, true, std::nullopt, {480, 200, 960, 680, true}},
      {960, 680, true, MarginSize{16, 16}, {480, 200, 960, 680, true}},
      // Taller than the area minus the margin: loses exactly the excess, keeps its width.
      {800, 1200, true, MarginSize{0, 40}, {560, 44, 800, 992, true}},
      // Wider: cut to the limit width; the fitting height stays.
      {2500, 600, true, MarginSize{20, 20}, {10, 240, 1900, 600, true}},
      // Wider than the area without a margin: starts left of it, truncated toward zero.
      {1925, 100, true, std::nullopt, {-2, 490, 1925, 100, true}},
      // Neither centre nor margin: untouched, not positioned.
      {3000, 3000, false, std::nullopt, {0, 0, 3000, 3000, false}},
      // A margin alone cuts but does not position.
      {3000, 500, false, MarginSize{0, 0}, {0, 0, 1920, 500, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(place_in_work_area(c.w, c.h, c.center, c.margin, work), c.want) << c.w << "x" << c.h;
  EXPECT_EQ(to_physical(170, 2.0), 340u);
  // Rounds to the nearest pixel, with a half going up.
  EXPECT_EQ(to_physical(0.5, 1.0), 1u);
  EXPECT_EQ(to_physical(-3, 1.0), 0u);
  // Results outside the unsigned 32-bit range are clamped to its ends, here the upper one and
  // above it zero.
  EXPECT_EQ(to_physical(1e12, 1.0), 4294967295u);
  // A scale of zero is treated as 1, so the length is kept.
  EXPECT_EQ(to_physical(10, 0.0), 10u);
}

TEST(Listeners, ListenerMayRemoveItselfAndAddOthers) {
  Listeners<int> ls;
  std::vector<std::string> seen;
  // Captured by reference, because the identifier is known only after add returns, while the
  // listener needs it during delivery.
  std::uint64_t self = 0;
  self = ls.add([&](const int& v) {
    seen.push_back("self" + std::to_string(v));
    // The closure goes on using its captures after this call, so a delivery has to keep a removed
    // listener alive until it returns.
    ls.remove(self);
    ls.add([&](const int& w) { seen.push_back("new" + std::to_string(w)); });
  });
  ls.deliver(1);  // must not deadlock; the new listener waits for the next delivery
  ls.deliver(2);
  EXPECT_EQ(seen, (std::vector<std::string>{"self1", "new2"}));
  EXPECT_EQ(ls.size(), 1u);
}

// Looks for races and crashes rather than a count: how many deliveries meet a registered listener
// depends on timing, so only the final emptiness is checked.
TEST(Listeners, ConcurrentAddRemoveAndDeliver) {
  Listeners<int> ls;
  std::atomic<int> calls{0};
  std::thread a([&] {
    for (int i = 0; i < 2000; ++i) ls.remove(ls.add([&](const int&) { ++calls; }));
  });
  for (int i = 0; i < 2000; ++i) ls.deliver(i);
  a.join();
  EXPECT_EQ(ls.size(), 0u);
}

struct Rec {
  std::string label;
};

// Two shared borrows may be held at once. The inner block ends both of them before take changes
// the store.
TEST(WindowsStore, SharedBorrowsNestExclusiveDoesNot) {
  set_main_thread();
  WindowsStore<Rec> store;
  store.insert({1}, {"main"});
  {
    auto a = store.borrow();
    auto b = store.borrow();
    EXPECT_EQ(a->at({1}).label, "main");
    EXPECT_EQ(b->size(), 1u);
  }
  auto taken = store.take({1});
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->label, "main");
  EXPECT_FALSE(store.contains({1}));
  // The first take moved the record out, so a second one for the same identifier finds nothing.
  EXPECT_FALSE(store.take({1}));
}

TEST(WindowsStore, ConflictingBorrowPanics) {
  // Off the main thread panic() unwinds with PanicUnwind, so the conflict is observable.
  lv::test::TempHome home;  // panic.log goes to the throw-away folder
  bool shared_then_mut = false, mut_then_shared = false;
  std::thread([&] {
    WindowsStore<Rec> store;
    try {
      auto r = store.borrow();
      // This throws while the shared borrow is held. Unwinding then destroys that borrow, so the
      // next block starts with a free store.
      auto w = store.borrow_mut();
    } catch (const PanicUnwind&) {
      shared_then_mut = true;
    }
    try {
      auto w = store.borrow_mut();
      auto r = store.borrow();
    } catch (const PanicUnwind&) {
      mut_then_shared = true;
    }
    // The failed borrows left the store usable.
    store.insert({2}, {"x"});
  }).join();
  EXPECT_TRUE(shared_then_mut);
  EXPECT_TRUE(mut_then_shared);
}

// A link survives only in the exact form of an opening tag with a single href, plain text and a
// closing tag. Anything else is escaped as a whole, quotes included, so it shows up as typed.
TEST(ErrorDialog, EscapesAllButOwnHttpLinks) {
  EXPECT_EQ(error_dialog_markup("a < b & <b>bold</b>"), "a &lt; b &amp; &lt;b&gt;bold&lt;/b&gt;");
  // The address of a kept link is escaped too: its ampersand becomes an entity, because the result
  // is markup.
  EXPECT_EQ(error_dialog_markup("see <a href=\"https://x.example/p?a=1&b=2\">here</a>."),
            "see <a href=\"https://x.example/p?a=1&amp;b=2\">here</a>.");
  // Other schemes, attributes or nested markup stay text.
  EXPECT_EQ(error_dialog_markup("<a href=\"file:///etc/passwd\">x</a>"),
            "&lt;a href=&quot;file:///etc/passwd&quot;&gt;x&lt;/a&gt;");
  EXPECT_EQ(error_dialog_markup("<a href=\"https://a\" onclick=\"x\">y</a>"),
            "&lt;a href=&quot;https://a&quot; onclick=&quot;x&quot;&gt;y&lt;/a&gt;");
  EXPECT_EQ(error_dialog_markup("<a href=\"https://a\"><b>y</b></a>"),
            "&lt;a href=&quot;https://a&quot;&gt;&lt;b&gt;y&lt;/b&gt;&lt;/a&gt;");
  // An unfinished tag is not a link and falls back to text.
  EXPECT_EQ(error_dialog_markup("<a href=\"https://a"), "&lt;a href=&quot;https://a");
  // The scheme is compared without regard to case.
  EXPECT_TRUE(error_dialog_link_allowed("HTTPS://example.org"));
  EXPECT_FALSE(error_dialog_link_allowed("javascript:alert(1)"));
  // A space disqualifies an address even when its scheme is allowed.
  EXPECT_FALSE(error_dialog_link_allowed("https://a b"));
  EXPECT_FALSE(error_dialog_link_allowed("mailto:x@y"));
}

}  // namespace
}  // namespace lv::runtime
