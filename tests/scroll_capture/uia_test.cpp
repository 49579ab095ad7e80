// The scroll-area search on a fake accessibility tree, and window_under_cursor's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include "support/wait.h"

#include "platform/a11y_tree.h"
#include "scroll_capture/hit_test.h"

namespace lv::scroll {
namespace {

using platform::PixelRect;

struct Tree {
  PixelRect r;
  bool scrollable = false, vertical = false;
  std::vector<Tree> kids;
  bool readable = true;
  bool hit_test = false;  // answers child_at_point: its first child holding the point
  bool elsewhere = false;  // its extents are not those of what it holds (a page tab)
  bool menu = false;       // a menu bar, menu or menu item
  bool deepest = false;    // answers child_at_point with the deepest element holding the point (Gecko)
};

int g_examined = 0;

class FakeNode : public platform::A11yNode {
 public:
  explicit FakeNode(const Tree& t) : t_(t), path_{&t} {}
  FakeNode(std::vector<const Tree*> path) : t_(*path.back()), path_(std::move(path)) {}
  std::optional<PixelRect> extents() override {
    if (!t_.readable) return std::nullopt;
    return t_.r;
  }
  int child_count() override { return int(t_.kids.size()); }
  std::unique_ptr<A11yNode> child(int i) override { return below(t_.kids[std::size_t(i)]); }
  std::unique_ptr<A11yNode> parent() override {
    if (path_.size() < 2) return nullptr;
    return std::make_unique<FakeNode>(std::vector<const Tree*>(path_.begin(), path_.end() - 1));
  }
  bool same(A11yNode& other) override {
    auto* o = dynamic_cast<FakeNode*>(&other);
    return o && &o->t_ == &t_;
  }
  bool scrollable_role() override {
    ++g_examined;
    return t_.scrollable;
  }
  bool scrolls_vertically() override { return t_.vertical; }
  bool holds_elsewhere() override { return t_.elsewhere; }
  bool menu_role() override { return t_.menu; }
  std::unique_ptr<A11yNode> child_at_point(std::int32_t x, std::int32_t y) override {
    if (t_.deepest) {
      std::vector<const Tree*> path = path_;
      for (bool deeper = true; deeper;) {
        deeper = false;
        for (const auto& k : path.back()->kids)
          if (k.r.contains(x, y)) {
            path.push_back(&k);
            deeper = true;
            break;
          }
      }
      if (path.size() == path_.size()) return nullptr;
      return std::make_unique<FakeNode>(std::move(path));
    }
    if (!t_.hit_test) return nullptr;
    for (const auto& k : t_.kids)
      if (k.r.contains(x, y)) return below(k);
    return nullptr;
  }

 private:
  std::unique_ptr<FakeNode> below(const Tree& k) const {
    auto path = path_;
    path.push_back(&k);
    return std::make_unique<FakeNode>(std::move(path));
  }
  const Tree& t_;
  std::vector<const Tree*> path_;  // from the root to this node
};

std::optional<PixelRect> search(const Tree& t, std::int32_t x, std::int32_t y,
                                platform::TreeSearchLimits l = platform::kScrollSearchLimits) {
  return platform::find_scroll_area(std::make_unique<FakeNode>(t), x, y,
                                    std::chrono::steady_clock::now() + lv::test::kGenerous, l);
}

Tree pane(PixelRect r, bool vertical, std::vector<Tree> kids = {}) { return Tree{r, true, vertical, std::move(kids)}; }
Tree plain(PixelRect r, std::vector<Tree> kids = {}) { return Tree{r, false, false, std::move(kids)}; }
// A node that answers the toolkit's hit test.
Tree hit(Tree t) {
  t.hit_test = true;
  return t;
}

TEST(ScrollAreaSearch, Ranking) {
  // A list inside a page, both scrolling vertically: the list on it, the page beside it.
  Tree page = plain({0, 0, 800, 600}, {pane({0, 0, 800, 600}, true, {pane({100, 100, 300, 400}, true)})});
  EXPECT_EQ(search(page, 150, 150), (PixelRect{100, 100, 300, 400}));
  EXPECT_EQ(search(page, 500, 150), (PixelRect{0, 0, 800, 600}));
  // A large vertical one beats a small one that does not scroll vertically.
  Tree mixed = plain({0, 0, 800, 600}, {pane({0, 0, 800, 600}, true, {pane({100, 100, 200, 200}, false)})});
  EXPECT_EQ(search(mixed, 150, 150), (PixelRect{0, 0, 800, 600}));
  // Only horizontal ones: the smallest.
  Tree flat = plain({0, 0, 800, 600}, {pane({0, 0, 700, 600}, false, {pane({100, 100, 200, 200}, false)})});
  EXPECT_EQ(search(flat, 150, 150), (PixelRect{100, 100, 200, 200}));
  // Two of the same class and area: the first examined (the last sibling, depth first).
  Tree twins = plain({0, 0, 800, 600}, {pane({0, 0, 400, 400}, true), pane({10, 10, 410, 410}, true)});
  EXPECT_EQ(search(twins, 150, 150), (PixelRect{10, 10, 410, 410}));
  // Nothing scrolls: none. Right and bottom edges are outside.
  EXPECT_EQ(search(plain({0, 0, 800, 600}), 10, 10), std::nullopt);
  EXPECT_EQ(search(page, 300, 150), (PixelRect{0, 0, 800, 600}));
  EXPECT_EQ(search(page, 100, 100), (PixelRect{100, 100, 300, 400}));
}

TEST(ScrollAreaSearch, Limits) {
  // 70 children: only the first 65 are looked at.
  Tree wide = plain({0, 0, 800, 600});
  for (int i = 0; i < 70; ++i) wide.kids.push_back(plain({0, 0, 800, 600}));
  wide.kids[68] = pane({0, 0, 500, 500}, true);
  EXPECT_EQ(search(wide, 10, 10), std::nullopt);
  wide.kids[64] = pane({0, 0, 500, 500}, true);
  EXPECT_EQ(search(wide, 10, 10), (PixelRect{0, 0, 500, 500}));
  // A chain: depth 32 can be the answer, nothing below it.
  auto chain = [](int answer_depth) {
    Tree t = pane({0, 0, 10 + answer_depth, 100}, true);
    for (int d = answer_depth - 1; d >= 0; --d) t = plain({0, 0, 1000, 1000}, {t});
    return t;
  };
  EXPECT_EQ(search(chain(32), 5, 5), (PixelRect{0, 0, 42, 100}));
  EXPECT_EQ(search(chain(33), 5, 5), std::nullopt);
  // The budget: 400 examined at most.
  Tree big = plain({0, 0, 800, 600});
  for (int i = 0; i < 60; ++i) {
    Tree k = plain({0, 0, 800, 600});
    for (int j = 0; j < 10; ++j) k.kids.push_back(plain({0, 0, 800, 600}));
    big.kids.push_back(k);
  }
  g_examined = 0;
  EXPECT_EQ(search(big, 5, 5), std::nullopt);
  EXPECT_EQ(g_examined, 400);
}

// Elements without extents (like a GTK notebook's page tab, whose -1, -1, -1, -1 the AT-SPI
// node reports as none) are looked through: the scroll pane inside is found, and what they
// hold is still followed only where it holds the point. An element of size 0 somewhere else
// is not.
TEST(ScrollAreaSearch, ElementsWithoutExtentsAreLookedThrough) {
  auto without_extents = [](std::vector<Tree> kids, bool scrollable = false) {
    return Tree{{}, scrollable, scrollable, std::move(kids), false};
  };
  Tree tab = without_extents({pane({0, 40, 800, 600}, true), pane({0, 0, 800, 30}, true)});
  Tree window = plain({0, 0, 800, 600}, {plain({0, 0, 800, 600}, {tab})});
  EXPECT_EQ(search(window, 100, 300), (PixelRect{0, 40, 800, 600}));
  EXPECT_EQ(search(window, 100, 10), (PixelRect{0, 0, 800, 30}));
  EXPECT_EQ(search(window, 100, 35), std::nullopt);
  // Never itself the answer, even with a scrolling role.
  EXPECT_EQ(search(plain({0, 0, 800, 600}, {without_extents({}, true)}), 100, 300), std::nullopt);
  // A zero-size element is not a way through.
  Tree flat = plain({0, 0, 800, 600}, {plain({100, 300, 100, 300}, {pane({0, 0, 800, 600}, true)})});
  EXPECT_EQ(search(flat, 100, 300), std::nullopt);
}

// A notebook's page tab whose extents are its label's (geany's editor sits under one): what
// it holds is followed where it holds the point, though the tab itself does not.
TEST(ScrollAreaSearch, APageTabIsFollowedToItsPage) {
  Tree tab = plain({10, 40, 90, 60}, {pane({0, 60, 640, 480}, true)});
  tab.elsewhere = true;
  Tree window = plain({0, 0, 640, 480}, {plain({0, 40, 640, 480}, {tab})});
  EXPECT_EQ(search(window, 300, 300), (PixelRect{0, 60, 640, 480}));
  // A plain element whose extents miss the point is still not followed.
  tab.elsewhere = false;
  Tree without = plain({0, 0, 640, 480}, {plain({0, 40, 640, 480}, {tab})});
  EXPECT_EQ(search(without, 300, 300), std::nullopt);
}

// A page whose content column scrolls beside a fixed side panel: the scroll pane spans both,
// the document's main part under the point runs on below it. The area is cut to the content
// column's width; an element that fills the pane's width, one that ends within the view, or
// one too close to either side leaves the area whole.
TEST(ScrollAreaSearch, TheAreaIsCutToTheColumnThatScrolls) {
  auto page = [](PixelRect column) {
    return plain({0, 0, 1000, 800},
                 {pane({0, 100, 1000, 800}, true, {plain({0, 100, 1000, 5000}, {plain(column)})})});
  };
  EXPECT_EQ(search(page({200, 100, 1000, 9000}), 500, 400), (PixelRect{200, 100, 1000, 800}));
  EXPECT_EQ(search(page({0, 100, 760, 9000}), 500, 400), (PixelRect{0, 100, 760, 800}));
  EXPECT_EQ(search(page({200, 100, 1000, 820}), 500, 400), (PixelRect{0, 100, 1000, 800}));
  EXPECT_EQ(search(page({40, 100, 970, 9000}), 500, 400), (PixelRect{0, 100, 1000, 800}));
  // Not under the point: the side panel's own column is not cut to.
  EXPECT_EQ(search(page({200, 100, 1000, 9000}), 100, 400), (PixelRect{0, 100, 1000, 800}));
}

// A toolkit whose hit test answers the deepest element at once (Gecko: a paragraph of the
// page) has the elements above it climbed: the page's document is found, and cut to the
// column that scrolls beside its fixed side panel, where the tree is too large to search
// within the budget. Every element answers its own hit test with itself.
TEST(ScrollAreaSearch, TheDeepestAnswerIsClimbedBackUp) {
  Tree page = plain({0, 0, 1000, 800});
  for (int i = 0; i < 60; ++i) {
    Tree k = plain({0, 0, 1000, 800});
    for (int j = 0; j < 10; ++j) k.kids.push_back(plain({0, 0, 1000, 800}));
    page.kids.push_back(k);
  }
  Tree paragraph = plain({217, 400, 985, 419});
  Tree column = plain({200, 100, 1000, 9000}, {paragraph});
  Tree document = pane({0, 100, 1000, 800}, false, {plain({0, 100, 200, 800}), column});
  page.kids.insert(page.kids.begin(), plain({0, 100, 1000, 800}, {document}));
  page.deepest = true;
  EXPECT_EQ(search(page, 500, 405), (PixelRect{200, 100, 1000, 800}));
}

// The toolkit's hit-test chain is asked first: a scrolling element on it is found even where
// the tree is too large to search within the budget; without one the tree is searched.
TEST(ScrollAreaSearch, HitTestChainFirst) {
  // 60 siblings of 10 children each before the page's document, all holding the point.
  Tree big = hit(plain({0, 0, 800, 600}));
  for (int i = 0; i < 60; ++i) {
    Tree k = plain({0, 0, 800, 600});
    for (int j = 0; j < 10; ++j) k.kids.push_back(plain({0, 0, 800, 600}));
    big.kids.push_back(k);
  }
  // First child: the depth-first search reaches it last.
  big.kids.insert(big.kids.begin(), hit(plain({0, 100, 800, 600}, {hit(pane({0, 100, 800, 600}, false))})));
  EXPECT_EQ(search(big, 5, 300), (PixelRect{0, 100, 800, 600}));
  // Nothing on the chain scrolls: the tree search finds the pane beside it.
  Tree side = hit(plain({0, 0, 800, 600}, {hit(plain({0, 0, 400, 600})), pane({0, 0, 800, 600}, true)}));
  EXPECT_EQ(search(side, 5, 300), (PixelRect{0, 0, 800, 600}));
}

std::vector<PixelRect> elements(const Tree& t, std::int32_t x, std::int32_t y,
                                platform::TreeSearchLimits l = platform::kElementSearchLimits) {
  return platform::find_element_rects(std::make_unique<FakeNode>(t), x, y,
                                      std::chrono::steady_clock::now() + lv::test::kGenerous, l);
}

// An overlay's overlaid child holds the point beside the main child the hit test names: both
// are found, and so is what the overlaid child holds. A sibling beside the point is not.
TEST(ElementSearch, SiblingsBesideTheHitTestChain) {
  Tree overlaid = plain({500, 20, 600, 60}, {plain({510, 25, 590, 55})});
  Tree window = hit(plain({0, 0, 800, 600}, {hit(plain({0, 0, 800, 600}, {hit(plain({10, 10, 790, 590}))})),
                                             overlaid, plain({0, 500, 800, 600})}));
  // clang-format off
  EXPECT_EQ(elements(window, 550, 40), (std::vector<PixelRect>{{0, 0, 800, 600}, {10, 10, 790, 590},
                                                               {500, 20, 600, 60}, {510, 25, 590, 55}}));
  // clang-format on
  EXPECT_EQ(elements(window, 300, 300), (std::vector<PixelRect>{{0, 0, 800, 600}, {10, 10, 790, 590}}));
}

TEST(ElementSearch, SizesDuplicatesAndEdges) {
  // 8 x 8 is kept, 7 wide or high is not (what it holds still is); a child equal to its
  // parent is listed once; the right and bottom edges are outside, the left and top inside.
  Tree narrow = plain({100, 100, 107, 200}, {plain({100, 100, 107, 108}), plain({100, 100, 140, 140})});
  Tree window = plain({0, 0, 800, 600}, {plain({100, 100, 108, 108}), narrow, plain({100, 100, 200, 107}),
                                         plain({0, 0, 800, 600})});
  EXPECT_EQ(elements(window, 100, 100),
            (std::vector<PixelRect>{{0, 0, 800, 600}, {100, 100, 140, 140}, {100, 100, 108, 108}}));
  EXPECT_EQ(elements(window, 108, 104), (std::vector<PixelRect>{{0, 0, 800, 600}}));
  EXPECT_EQ(elements(window, 104, 108), (std::vector<PixelRect>{{0, 0, 800, 600}, {100, 100, 140, 140}}));
  // A root whose extents cannot be read is still searched; so is a child without extents.
  Tree unread{{}, false, false, {Tree{{}, false, false, {plain({0, 0, 50, 50})}, false}}, false};
  EXPECT_EQ(elements(unread, 10, 10), (std::vector<PixelRect>{{0, 0, 50, 50}}));
}

TEST(ElementSearch, Limits) {
  // 205 children: the first 201 are looked at.
  for (int at : {200, 201}) {
    Tree wide = plain({0, 0, 800, 600});
    for (int i = 0; i < 205; ++i) wide.kids.push_back(plain({0, 0, 800, 600}));
    wide.kids[std::size_t(at)] = plain({0, 0, 500, 500});
    EXPECT_EQ(elements(wide, 10, 10).size(), at == 200 ? 2u : 1u) << "child " << at;
  }
  // A chain: depth 48 is reached, nothing below it.
  auto chain = [](int deepest) {
    Tree t = plain({0, 0, 10 + deepest, 100});
    for (int d = deepest - 1; d >= 0; --d) t = plain({0, 0, 1000 + d, 1000}, {t});
    return t;
  };
  auto deepest = [](const std::vector<PixelRect>& v) { return v.empty() ? 0 : v.back().right; };
  EXPECT_EQ(deepest(elements(chain(48), 5, 5)), 58);
  EXPECT_EQ(deepest(elements(chain(49), 5, 5)), 1048);
  // The hit-test chain is as deep as the walk.
  auto hit_chain = [](int deepest_level) {
    Tree t = hit(plain({0, 0, 10 + deepest_level, 100}));
    for (int d = deepest_level - 1; d >= 0; --d) t = hit(plain({0, 0, 1000 + d, 1000}, {t}));
    return t;
  };
  EXPECT_EQ(elements(hit_chain(48), 5, 5).size(), 49u);
  EXPECT_EQ(elements(hit_chain(49), 5, 5).size(), 49u);
  // 1200 examined at most: 200 children of 10 each, every one a rectangle of its own.
  Tree big = plain({0, 0, 4000, 4000});
  for (int i = 0; i < 200; ++i) {
    Tree k = plain({0, 0, 3000, 1000 + i});
    for (int j = 0; j < 10; ++j) k.kids.push_back(plain({0, 0, 2000 + j, 1000 + i}));
    big.kids.push_back(k);
  }
  EXPECT_EQ(elements(big, 5, 5).size(), 1200u);
  EXPECT_EQ(elements(big, 5, 5, {30, 47, 201}).size(), 30u);
}

// A deep element on the hit-test chain is found where the walk spends its budget elsewhere
// first; a deadline already passed finds nothing.
TEST(ElementSearch, HitTestChainFirstAndDeadline) {
  Tree big = hit(plain({0, 0, 4000, 4000}));
  for (int i = 0; i < 200; ++i) {
    Tree k = plain({0, 0, 3000, 1000 + i});
    for (int j = 0; j < 10; ++j) k.kids.push_back(plain({0, 0, 2000 + j, 1000 + i}));
    big.kids.push_back(k);
  }
  big.kids.insert(big.kids.begin(), hit(plain({0, 0, 100, 100}, {hit(plain({0, 0, 20, 20}))})));
  auto found = elements(big, 5, 5);
  EXPECT_EQ(found.size(), 1200u);
  EXPECT_NE(std::find(found.begin(), found.end(), PixelRect{0, 0, 20, 20}), found.end());
  EXPECT_TRUE(platform::find_element_rects(std::make_unique<FakeNode>(big), 5, 5,
                                           std::chrono::steady_clock::now() - std::chrono::seconds(1))
                  .empty());
}

TEST(WindowUnderCursor, LogicalAnswer) {
  snapshot::TopWindow hit;
  hit.hwnd = 9;
  hit.title = "Doc";
  PixelRect frame{-1800, 100, -600, 900};
  auto a = compose_window_hit(hit, frame, -1920, 0, 1.5, std::nullopt);
  ASSERT_TRUE(a);
  EXPECT_DOUBLE_EQ(a->x, 80);
  EXPECT_NEAR(a->y, 66.67, 0.01);
  EXPECT_DOUBLE_EQ(a->w, 800);
  EXPECT_NEAR(a->h, 533.33, 0.01);
  EXPECT_FALSE(a->scroll);
  // Clipped to the frame before the 60 px test.
  auto b = compose_window_hit(hit, {0, 0, 1000, 800}, 0, 0, 1.0, std::vector<PixelRect>{{100, 100, 700, 150}});
  EXPECT_FALSE(b->scroll);
  auto c = compose_window_hit(hit, {0, 0, 1000, 800}, 0, 0, 1.0, std::vector<PixelRect>{{-50, 700, 700, 1200}});
  ASSERT_TRUE(c->scroll);
  EXPECT_EQ(*c->scroll, (commands::ScrollRegion{0, 700, 700, 100}));
  EXPECT_EQ(commands::to_json(c),
            "{\"hwnd\":9,\"x\":0.0,\"y\":0.0,\"w\":1000.0,\"h\":800.0,\"title\":\"Doc\",\"scroll\":{\"x\":0.0,\"y\":700.0,\"w\":700.0,\"h\":100.0}}");
}


Tree menu(PixelRect r, std::vector<Tree> kids = {}) {
  Tree t = plain(r, std::move(kids));
  t.menu = true;
  return t;
}
Tree unread(std::vector<Tree> kids) { return Tree{{}, false, false, std::move(kids), false}; }

std::vector<PixelRect> popup_search(const Tree& t, PixelRect popup, bool relative = false) {
  return platform::find_popup_rects(std::make_unique<FakeNode>(t), popup, relative,
                                    std::chrono::steady_clock::now() + lv::test::kGenerous);
}

// A Qt menu closed once the screen froze: its list has no extents any more, its items still
// have theirs, under the menu bar item that opened it. The toolbar button beneath the menu,
// and the items of another menu, are not the popup's.
TEST(PopupSearch, AClosedMenuIsFoundUnderItsMenuBar) {
  constexpr std::int32_t lo = INT32_MIN;
  Tree file = menu({306, 200, 336, 222}, {menu({0, 0, 0, 0}, {menu({306, 222, 661, 247}), menu({306, 247, 661, 272}),
                                                              menu({306, 272, 661, 297}, {menu({0, 0, 0, 0})})})});
  Tree edit = menu({336, 200, 372, 222}, {menu({0, 0, 0, 0}, {menu({lo, lo, lo + 1, lo + 1})})});
  Tree frame = plain({300, 200, 1000, 700}, {plain({300, 222, 1000, 262}, {plain({330, 226, 362, 258})}),
                                             plain({300, 262, 1000, 672}, {plain({300, 262, 1000, 672})}),
                                             menu({300, 200, 1000, 222}, {file, edit})});
  const PixelRect popup{306, 222, 661, 709};
  EXPECT_EQ(popup_search(unread({frame}), popup),
            (std::vector<PixelRect>{{306, 222, 661, 247}, {306, 247, 661, 272}, {306, 272, 661, 297}}));
  // A menu bar held in plain panels, as GTK 3 lays it out, and a notebook page without
  // extents that holds the text beneath the menu.
  Tree gtk = plain({300, 200, 1000, 700},
                   {plain({300, 200, 1000, 700}, {plain({300, 200, 1000, 222}, {menu({300, 200, 1000, 222}, {file})}),
                                                  unread({plain({300, 262, 1000, 672})})})});
  EXPECT_EQ(popup_search(unread({gtk}), popup),
            (std::vector<PixelRect>{{306, 222, 661, 247}, {306, 247, 661, 272}, {306, 272, 661, 297}}));
}

// A popup whose own element is at its place (a menu's window, a browser's panel of buttons):
// it and what it holds.
TEST(PopupSearch, ThePopupsOwnElementAndWhatItHolds) {
  const PixelRect popup{602, 402, 790, 615};
  Tree panel = plain({602, 402, 790, 615}, {plain({607, 410, 785, 434}), plain({607, 440, 785, 464})});
  Tree frame = plain({0, 0, 1000, 800}, {plain({0, 100, 1000, 800}, {plain({610, 420, 700, 450})})});
  EXPECT_EQ(popup_search(unread({frame, panel}), popup),
            (std::vector<PixelRect>{{602, 402, 790, 615}, {607, 410, 785, 434}, {607, 440, 785, 464}}));
}

// GTK 4 answers extents relative to where the popover opened: the element of the popup's
// size is the popover, and what it holds is placed on screen from it. The window's own
// elements, never placed, are not the popup's.
TEST(PopupSearch, AGtk4PopoverIsPlacedFromItsOwnElement) {
  const PixelRect popup{1327, 424, 1590, 1011};
  Tree popover = plain({536, 6, 799, 593}, {unread({plain({578, 170, 757, 202}), plain({578, 215, 757, 247})})});
  Tree frame = plain({0, 0, 690, 510}, {plain({0, 0, 690, 46}, {plain({536, 6, 570, 40}, {popover})}),
                                        plain({0, 46, 690, 510})});
  EXPECT_EQ(popup_search(unread({frame}), popup, true),
            (std::vector<PixelRect>{{1327, 424, 1590, 1011}, {1369, 588, 1548, 620}, {1369, 633, 1548, 665}}));
  // Nothing of the popup's size: nothing.
  Tree without = plain({0, 0, 690, 510}, {plain({0, 46, 690, 510})});
  EXPECT_EQ(popup_search(unread({without}), popup, true), std::vector<PixelRect>{});
}

}  // namespace
}  // namespace lv::scroll
