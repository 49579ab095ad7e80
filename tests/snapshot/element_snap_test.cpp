// Edge-box detection, the snapping answer and the element worker.
#include <mutex>
#include <utility>

#include "fixture.h"
#include "snapshot/edge_box.h"
#include "snapshot/element_snap.h"
#include "snapshot/element_worker.h"
#include "snapshot/snapshot.h"
#include "support/wait.h"

namespace lv::snapshot::test {
namespace {

using platform::PixelRect;

struct Canvas {
  int w, h;
  PixelBytes px;
  Canvas(int w_, int h_, std::uint8_t v = 200) : w(w_), h(h_), px(std::size_t(w_) * h_ * 4) {
    for (std::size_t i = 0; i < px.size(); i += 4) {
      px[i] = px[i + 1] = px[i + 2] = v;
      px[i + 3] = 255;
    }
  }
  void set(int x, int y, std::uint8_t v) {
    auto* p = &px[(std::size_t(y) * w + x) * 4];
    p[0] = p[1] = p[2] = v;
  }
  // A one-pixel border around the inner area (x, y, iw, ih).
  void border(int x, int y, int iw, int ih, std::uint8_t v) {
    for (int i = x - 1; i <= x + iw; ++i) {
      set(i, y - 1, v);
      set(i, y + ih, v);
    }
    for (int j = y - 1; j <= y + ih; ++j) {
      set(x - 1, j, v);
      set(x + iw, j, v);
    }
  }
  PixelView view() { return PixelView{px.data(), px.size(), std::uint32_t(w), std::uint32_t(h)}; }
};

TEST(SnapshotEdgeBox, FindsTheAreaInsideAOnePixelBorder) {
  Canvas c(400, 300);
  c.border(50, 40, 200, 100, 120);
  auto v = c.view();
  auto box = detect_edge_box(v, 120, 90);
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (EdgeBox{50, 40, 200, 100}));
}

TEST(SnapshotEdgeBox, TooNarrowBoxIsNotAnswered) {
  Canvas c(400, 300);
  c.border(50, 40, 15, 40, 120);
  auto v = c.view();
  EXPECT_FALSE(detect_edge_box(v, 55, 60));
}

TEST(SnapshotEdgeBox, CursorOnColumnZeroGivesNothing) {
  Canvas c(400, 300);
  c.border(1, 40, 200, 100, 120);
  auto v = c.view();
  EXPECT_FALSE(detect_edge_box(v, 0, 90));
}

TEST(SnapshotEdgeBox, GapsOfTwoAreBridgedGapsOfThreeEndTheRun) {
  for (int gap : {2, 3}) {
    Canvas c(100, 120);
    for (int y = 10; y < 110; ++y) c.set(50, y, 100);  // a vertical line, edge between 49|50
    for (int y = 60; y < 60 + gap; ++y) c.set(50, y, 200);
    auto v = c.view();
    auto run = trace_vertical_edge(v, 49, 40);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->start, 10u);
    EXPECT_EQ(run->end, gap == 2 ? 109u : 59u) << "gap " << gap;
  }
}

TEST(SnapshotEdgeBox, TexturedSidesAreNoCandidate) {
  Canvas c(100, 120);
  for (int y = 0; y < 120; ++y) {
    c.set(49, y, y % 2 ? 0 : 60);     // textured on the left
    c.set(50, y, y % 2 ? 255 : 190);  // textured on the right
  }
  auto v = c.view();
  EXPECT_FALSE(trace_vertical_edge(v, 49, 50));
}

TEST(SnapshotEdgeBox, BudgetBoundsTheWork) {
  Canvas c(400, 300);
  c.border(50, 40, 200, 100, 120);
  auto v = c.view();
  v.budget = 10;
  EXPECT_FALSE(detect_edge_box(v, 120, 90));
  EXPECT_EQ(v.budget, 0u);
}

TEST(SnapshotEdgeBox, PreconditionsRefuseBadViews) {
  Canvas c(3, 3);
  auto v = c.view();
  EXPECT_FALSE(detect_edge_box(v, 1, 1));
  Canvas d(10, 10);
  auto shortv = d.view();
  shortv.len = 10;  // fewer bytes than W x H x 4
  EXPECT_FALSE(detect_edge_box(shortv, 5, 5));
}

class SnapshotSnapping : public SnapshotFixture {};

std::shared_ptr<Snapshot> snapshot_of(Canvas& c, int x, int y) {
  auto s = std::make_shared<Snapshot>();
  s->image.width = c.w;
  s->image.height = c.h;
  s->image.rgba = c.px;
  s->x = x;
  s->y = y;
  return s;
}

TEST_F(SnapshotSnapping, ComposesElementsPixelBoxAndFrame) {
  Canvas c(400, 300);
  c.border(50, 40, 200, 100, 120);
  SnapInputs in;
  TopWindow w;
  w.hwnd = 77;
  w.frame = {0, 0, 400, 300};
  w.cursor = {120, 90};
  in.window = w;
  in.scale = 1.0;
  // One element equal to the pixel box within 3 px, one equal to the frame, one small.
  in.elements = std::vector<PixelRect>{{52, 41, 252, 142}, {1, 1, 399, 299}, {100, 80, 140, 100}};
  in.snapshot = snapshot_of(c, 0, 0);
  auto hits = compose_element_hits(in);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->hwnd, 77);
  EXPECT_FALSE(hits->pending);
  ASSERT_EQ(hits->rects.size(), 3u);
  EXPECT_DOUBLE_EQ(hits->rects[0].w, 40);   // smallest first
  EXPECT_DOUBLE_EQ(hits->rects[1].x, 52);   // the element, the pixel box dropped as its twin
  EXPECT_DOUBLE_EQ(hits->rects[2].w, 400);  // the frame last
  EXPECT_EQ(element_hits_json(hits).substr(0, 30), R"({"hwnd":77,"rects":[{"x":100.0)");
}

TEST_F(SnapshotSnapping, ScaleAndNegativeOriginConvertToLogical) {
  SnapInputs in;
  TopWindow w;
  w.hwnd = 1;
  w.frame = {-1920, 0, 0, 1080};
  w.cursor = {-1500, 200};
  in.window = w;
  in.vs_left = -1920;
  in.scale = 1.5;
  in.elements = std::vector<PixelRect>{{-1620, 150, -1470, 300}};
  auto hits = compose_element_hits(in);
  ASSERT_TRUE(hits);
  EXPECT_DOUBLE_EQ(hits->rects[0].x, 200);
  EXPECT_DOUBLE_EQ(hits->rects[0].y, 100);
  EXPECT_DOUBLE_EQ(hits->rects[0].w, 100);
  EXPECT_DOUBLE_EQ(hits->rects[0].h, 100);
}

TEST_F(SnapshotSnapping, PendingWhenTheWorkerDidNotAnswer) {
  SnapInputs in;
  TopWindow w;
  w.hwnd = 5;
  in.window = w;
  auto hits = compose_element_hits(in);
  ASSERT_TRUE(hits);
  EXPECT_EQ(element_hits_json(hits), R"({"hwnd":0,"rects":[],"pending":true})");
}

TEST_F(SnapshotSnapping, NoWindowGivesAtMostThePixelBoxAndNoCursorGivesNull) {
  Canvas c(400, 300);
  c.border(50, 40, 200, 100, 120);
  SnapInputs in;
  in.cursor = platform::CursorPos{120, 90};
  in.snapshot = snapshot_of(c, 0, 0);
  auto hits = compose_element_hits(in);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->hwnd, 0);
  ASSERT_EQ(hits->rects.size(), 1u);
  EXPECT_DOUBLE_EQ(hits->rects[0].w, 200);
  EXPECT_EQ(element_hits_json(compose_element_hits(SnapInputs{})), "null");
}

// Over a menu that was open when the screen froze, the menu's program is asked for the
// menu's elements (the window beneath is not); away from it, the window under the pointer.
TEST_F(SnapshotSnapping, OverAFrozenMenuTheMenuIsAsked) {
  platform::ForeignWindow editor;
  editor.id = 10;
  editor.pid = 42;
  editor.viewable = true;
  editor.title = "Editor";
  editor.frame = editor.visible_frame = {0, 0, 800, 600};
  windows->windows = {editor};
  windows->cursor_pos = platform::CursorPos{100, 100};
  Canvas c(800, 600);
  auto snap = snapshot_of(c, 0, 0);
  snap->popups = {Snapshot::Popup{20, 43, {50, 50, 300, 400}, std::nullopt}};
  state<SnapshotState>().replace(snap);
  std::mutex m;
  std::vector<platform::ElementTarget> asked;
  elements->on_query = [&](const platform::ElementTarget& t, std::int32_t, std::int32_t) {
    std::lock_guard<std::mutex> l(m);
    asked.push_back(t);
  };
  elements->rects = {{60, 90, 290, 115}};
  auto answer = [&] {
    std::optional<ElementHits> h;
    lv::test::eventually([&] { return (h = elements_under_cursor()) && !h->pending; });
    return h;
  };
  auto hits = answer();
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->hwnd, 20);
  ASSERT_EQ(hits->rects.size(), 2u);
  EXPECT_DOUBLE_EQ(hits->rects[0].y, 90);   // the menu's item
  EXPECT_DOUBLE_EQ(hits->rects[1].w, 250);  // the menu's frame last
  {
    std::lock_guard<std::mutex> l(m);
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked.back().popup);
    EXPECT_EQ(asked.back().window, 20);
    EXPECT_EQ(asked.back().pid, 43u);
    EXPECT_EQ(asked.back().frame, (PixelRect{50, 50, 300, 400}));
  }
  windows->cursor_pos = platform::CursorPos{500, 500};
  elements->rects = {{400, 400, 600, 550}};
  hits = answer();
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->hwnd, 10);
  std::lock_guard<std::mutex> l(m);
  EXPECT_FALSE(asked.back().popup);
  EXPECT_EQ(asked.back().window, 10);
}

// A menu's items are asked for when the screen freezes, while the program still shows the
// menu, and answer every hover over it from then on: once the program has closed it, its
// tree no longer holds the items (here: it answers nothing at all).
TEST_F(SnapshotSnapping, TheItemsOfAMenuOpenAtTheFreezeAnswerAfterItClosed) {
  screen->fill(0, 0, 1920, 1080, 200, 200, 200);
  platform::ForeignWindow menu;
  menu.id = 20;
  menu.pid = 43;
  menu.viewable = menu.override_redirect = true;
  menu.frame = menu.visible_frame = {50, 50, 300, 400};
  windows->popup_windows = {menu};
  const std::vector<PixelRect> items = {{50, 50, 300, 400}, {52, 60, 298, 85}, {52, 85, 298, 110}, {52, 110, 298, 135}};
  {
    std::lock_guard<std::mutex> l(elements->m);
    elements->rects = items;
  }
  std::mutex m;
  std::vector<platform::ElementTarget> asked;
  elements->on_query = [&](const platform::ElementTarget& t, std::int32_t, std::int32_t) {
    std::lock_guard<std::mutex> l(m);
    asked.push_back(t);
  };
  ASSERT_TRUE(precapture_screen().ok());
  auto snap = state<SnapshotState>().current();
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap->popups.size(), 1u);
  ASSERT_TRUE(snap->popups[0].rects);
  EXPECT_EQ(*snap->popups[0].rects, items);
  {
    std::lock_guard<std::mutex> l(m);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].popup);
    EXPECT_EQ(asked[0].window, 20);
    EXPECT_EQ(asked[0].pid, 43u);
  }
  // The menu closes.
  windows->popup_windows.clear();
  {
    std::lock_guard<std::mutex> l(elements->m);
    elements->rects.clear();
  }
  for (const auto& [y, item] : {std::pair{70, items[1]}, std::pair{120, items[3]}}) {
    SCOPED_TRACE(y);
    windows->cursor_pos = platform::CursorPos{100, y};
    auto hits = elements_under_cursor();
    ASSERT_TRUE(hits);
    EXPECT_FALSE(hits->pending);
    EXPECT_EQ(hits->hwnd, 20);
    ASSERT_FALSE(hits->rects.empty());
    EXPECT_DOUBLE_EQ(hits->rects[0].y, item.top);
    EXPECT_DOUBLE_EQ(hits->rects[0].h, item.height());
    EXPECT_DOUBLE_EQ(hits->rects[0].w, item.width());
  }
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(asked.size(), 1u);  // hovers over the frozen menu ask the program nothing
}

TEST(SnapshotElementRects, NormalizedSmallestFirstWithoutDuplicatesOrSlivers) {
  // clang-format off
  std::vector<PixelRect> raw = {{0, 0, 100, 100}, {10, 10, 18, 18}, {10, 10, 17, 30},
                                {0, 0, 100, 100}, {20, 20, 40, 40}, {0, 0, 10, 10}};
  // clang-format on
  auto out = normalize_element_rects(raw, 15, 15);
  // 8 x 8 kept, 7 wide dropped, duplicate dropped, one not containing the point dropped.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (PixelRect{10, 10, 18, 18}));
  EXPECT_EQ(out[1], (PixelRect{0, 0, 100, 100}));
}

// The worker answers within its 120 ms; a busy machine can miss that now and then, so the
// question is asked again until an answer comes. Each answer comes after every question
// asked before it (one worker, in order), so abandoned ones have ended by then too.
std::optional<std::vector<PixelRect>> answer_of(UiaQueryKind kind, const platform::ElementTarget& t) {
  std::optional<std::vector<PixelRect>> a;
  lv::test::eventually([&] { return (a = request_uia_worker(kind, t, 10, 10)).has_value(); });
  return a;
}

// A provider that hangs until the test releases it: an asker that comes back at all while
// it hangs gave up at its own limit.
std::shared_ptr<lv::test::Gate> hang(platform::fake::FakeElementFinder& f) {
  auto gate = std::make_shared<lv::test::Gate>();
  f.on_query = [gate](const platform::ElementTarget&, std::int32_t, std::int32_t) { gate->pass(); };
  return gate;
}

TEST_F(SnapshotSnapping, WorkerAnswersAndGivesUpOnAHungProvider) {
  elements->rects = {{0, 0, 50, 50}};
  platform::ElementTarget t{1, 1, {0, 0, 100, 100}};
  auto a = answer_of(UiaQueryKind::Elements, t);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (std::vector<PixelRect>{{0, 0, 50, 50}}));
  auto gate = hang(*elements);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(request_uia_worker(UiaQueryKind::Elements, t, 10, 10));
  // It waited its whole limit first (a busy machine can only make that longer).
  EXPECT_GE(std::chrono::steady_clock::now() - start, kUiaWait);
  gate->open();
  a = answer_of(UiaQueryKind::Elements, t);  // the abandoned query ended, the worker goes on
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 1u);
  EXPECT_EQ(gate->arrivals(), gate->left());
}

// A hung provider holds neither the asker behind it in the queue nor the one after that:
// handing over shares the 120 ms, a queue that stays full answers like a late answer.
TEST_F(SnapshotSnapping, AHungProviderHoldsNoAsker) {
  elements->scroll = PixelRect{0, 0, 80, 90};
  platform::ElementTarget t{1, 1, {0, 0, 100, 100}};
  auto a = answer_of(UiaQueryKind::Scroll, t);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (std::vector<PixelRect>{{0, 0, 80, 90}}));
  auto gate = hang(*elements);
  EXPECT_FALSE(request_uia_worker(UiaQueryKind::Scroll, t, 10, 10));  // being answered, too late
  EXPECT_FALSE(request_uia_worker(UiaQueryKind::Scroll, t, 10, 10));  // waits in the queue, too late
  EXPECT_FALSE(request_uia_worker(UiaQueryKind::Scroll, t, 10, 10));  // the queue stays full
  gate->open();  // only now: all three came back while the provider still hung
  a = answer_of(UiaQueryKind::Scroll, t);  // both abandoned queries ended
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (std::vector<PixelRect>{{0, 0, 80, 90}}));
}

// A query is given the time its asker still waits, less a little to hand the answer over: one
// that waited in the queue until its asker had gone is given none.
TEST_F(SnapshotSnapping, AQueryIsGivenTheTimeItsAskerStillWaits) {
  elements->rects = {{0, 0, 50, 50}};
  platform::ElementTarget t{1, 1, {0, 0, 100, 100}};
  ASSERT_TRUE(answer_of(UiaQueryKind::Elements, t));
  auto gate = hang(*elements);
  const std::size_t before = [&] {
    std::lock_guard<std::mutex> l(elements->m);
    return elements->budgets.size();
  }();
  EXPECT_FALSE(request_uia_worker(UiaQueryKind::Elements, t, 10, 10));  // being answered, too late
  EXPECT_FALSE(request_uia_worker(UiaQueryKind::Elements, t, 10, 10));  // waits in the queue, too late
  gate->open();
  ASSERT_TRUE(answer_of(UiaQueryKind::Elements, t));
  std::lock_guard<std::mutex> l(elements->m);
  ASSERT_GE(elements->budgets.size(), before + 3);
  EXPECT_EQ(elements->budgets[before + 1], std::chrono::milliseconds(0));
  for (auto b : elements->budgets) EXPECT_LE(b, kUiaWait - std::chrono::milliseconds(10));
}

TEST_F(SnapshotSnapping, UnavailableAccessibilityAnswersEmptyWithoutAsking) {
  elements->is_available = false;
  elements->rects = {{0, 0, 50, 50}};
  auto a = answer_of(UiaQueryKind::Elements, platform::ElementTarget{1, 1, {}});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->empty());
  EXPECT_EQ(elements->calls.load(), 0);
}

}  // namespace
}  // namespace lv::snapshot::test
