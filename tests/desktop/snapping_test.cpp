// Element snapping on the capture overlay over programs this project did not write: a GTK 3
// window (python3-gi) whose Gtk.Overlay lays a button over a text view. The toolkit's own hit
// test names the text view there and passes by the button; the overlay must still outline the
// button, where GTK laid it out and the X server placed the window. And a menu open when the
// screen froze (Qt 5, GTK 3): its items are outlined, not what lies beneath them.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "desktop/road.h"
#include "desktop/xserver.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  std::string text() const {
    return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h);
  }
};

class Snapping : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(x_.ok());
  }
  void TearDown() override { subject_.reset(); }

  // The page's outline of the element under the pointer, "x y w h" in its pixels, or "none".
  std::string outline() {
    return eval_overlay(
               "(() => { const e = document.querySelector('.overlay-element'); return e ? "
               "[e.style.left, e.style.top, e.style.width, e.style.height].map(parseFloat).join(' ') "
               ": 'none'; })()")
        .value_or("");
  }
  // Moves the pointer to (x, y), one pixel to the right every other time: each move is a new
  // question of the page, wherever an earlier one was still on its way.
  void nudge(int x, int y) {
    run_command("xdotool mousemove --sync " + std::to_string(x + (moves_++ % 2)) + " " + std::to_string(y));
  }

  XServer x_;
  std::unique_ptr<Process> subject_;
  int moves_ = 0;
};

TEST_F(Snapping, TheOverlayOutlinesAButtonLaidOverAnotherElement) {
  fs::path places = home_.root() / "places.txt";
  subject_ = std::make_unique<Process>(std::vector<std::string>{
      "/usr/bin/python3", (source_dir() / "tests/desktop/subjects/gtk_overlay.py").string(), "GTK overlay",
      places.string()});
  ASSERT_TRUE(wait_until([&] { return fs::exists(places); }, 30s)) << "the subject never drew its button";
  std::optional<Window> win;
  ASSERT_TRUE(wait_until([&] { return (win = x_.client_named("GTK overlay")).has_value(); }, 10s));
  auto at = x_.geometry(*win);
  ASSERT_TRUE(at && at->mapped);
  std::map<std::string, Box> laid;
  {
    std::ifstream in(places);
    std::string name;
    Box b;
    while (in >> name >> b.x >> b.y >> b.w >> b.h) laid[name] = Box{at->x + b.x, at->y + b.y, b.w, b.h};
  }
  ASSERT_EQ(laid.size(), 2u);
  const Box button = laid["button"], view = laid["view"];
  ASSERT_GT(button.w, 16);
  ASSERT_GT(button.h, 16);
  // The button lies wholly on the text view, and so does the point snapped at.
  ASSERT_TRUE(button.x > view.x && button.y > view.y && button.x + button.w < view.x + view.w);
  const int cx = button.x + button.w / 2, cy = button.y + button.h / 2;

  start_region_selection();
  // The program's answer there: the button first, the text view after it (the window's frame
  // comes last).
  std::string answer;
  EXPECT_TRUE(wait_until(
      [&] {
        nudge(cx, cy);
        answer = eval_overlay(
                     "window.lumivane.invoke('elements_under_cursor').then(a => a && !a.pending ? "
                     "a.rects.map(r => [r.x, r.y, r.w, r.h].join(' ')).join(', ') : 'pending')")
                     .value_or("");
        return answer.rfind("\"" + button.text() + ", ", 0) == 0;
      },
      30s))
      << "answer " << answer << ", button " << button.text();
  EXPECT_NE(answer.find(", " + view.text() + ", "), std::string::npos) << answer << ", view " << view.text();

  // The overlay outlines the button once the pointer comes onto it from a place where
  // nothing was outlined (the bare desktop).
  ASSERT_TRUE(wait_until(
      [&] {
        nudge(5, 5);
        return outline() == "\"none\"";
      },
      30s))
      << outline();
  EXPECT_TRUE(wait_until(
      [&] {
        nudge(cx, cy);
        return outline() == "\"" + button.text() + "\"";
      },
      30s))
      << "outlined " << outline() << ", button " << button.text();
  run_command("xdotool key Escape");
}

// A menu open when the capture starts from the tray (the capture shortcut cannot reach an
// open menu: Qt closes it when Alt goes down, GTK holds the keyboard) stays in the frozen
// picture, whether or not the program closes it once the overlay takes the keyboard. The
// overlay outlines the menu's item under the pointer: a box within the menu, about as wide as
// it and one line high, holding the pointer; the next item but one is another such box
// further down. What lay beneath the menu (a toolbar button, the text) is not outlined.
TEST_F(Snapping, TheItemsOfAFrozenMenuAreOutlined) {
  struct Subject {
    const char* name;
    const char* program;
  };
  fs::path doc = home_.root() / "menu.txt";
  {
    std::ofstream out(doc);
    for (int i = 1; i <= 80; ++i) out << "Line " << i << ": the quick brown fox\n";
  }
  for (const Subject& s : {Subject{"featherpad", "featherpad"}, Subject{"mousepad", "mousepad"}}) {
    SCOPED_TRACE(s.name);
    if (run_command(std::string("command -v ") + s.program + " >/dev/null").status != 0) {
      ADD_FAILURE() << "no " << s.program << " (scripts/setup installs it)";
      continue;
    }
    subject_ = std::make_unique<Process>(std::vector<std::string>{s.program, doc.string()});
    auto titled = [&]() -> std::optional<Window> {
      for (Window w : x_.window_list("_NET_CLIENT_LIST"))
        if (x_.name(w).find("menu.txt") != std::string::npos) return w;
      return std::nullopt;
    };
    std::optional<Window> win;
    ASSERT_TRUE(wait_until([&] { return (win = titled()).has_value(); }, 60s));
    run_command("xdotool windowactivate --sync " + std::to_string(*win) + " windowmove --sync " + std::to_string(*win) +
                " 200 150 2>/dev/null");
    ASSERT_TRUE(wait_until(
        [&] {
          auto g = x_.geometry(*win);
          return g && g->mapped && std::abs(g->x - 200) < 20 && std::abs(g->y - 150) < 60 && x_.within(x_.focus(), *win);
        },
        20s));
    // The File menu, opened with its mnemonic: the one new popup window of some size.
    const auto before = x_.mapped_popups();
    std::optional<Window> menu;
    std::optional<XServer::Geometry> mg;
    ASSERT_TRUE(wait_until(
        [&] {
          if (!menu) run_command("xdotool key alt+f");
          for (Window w : x_.mapped_popups())
            if (std::find(before.begin(), before.end(), w) == before.end())
              if (auto g = x_.geometry(w); g && g->w > 100 && g->h > 100) {
                menu = w;
                mg = g;
              }
          return menu.has_value();
        },
        20s))
        << "the File menu did not open";
    // The pointer over the menu's fourth line or so, before the screen freezes.
    const int px = mg->x + mg->w / 3, py = mg->y + 80;
    run_command("xdotool mousemove --sync " + std::to_string(px) + " " + std::to_string(py));
    run_command(find_tray_menu_shell() +
                "id=$(gdbus call --session --dest $svc --object-path $menu --method com.canonical.dbusmenu.GetLayout "
                "-- 0 -1 '[\"label\"]' | grep -oP \"\\((\\d+), \\{'label': <'Capture area\" | grep -oP '\\d+' | head -1); "
                "gdbus call --session --dest $svc --object-path $menu --method com.canonical.dbusmenu.Event -- $id "
                "clicked '<\"\">' 0");
    std::string e;
    ASSERT_TRUE(wait_until(
        [&] {
          return eval_overlay("window.lumivane.invoke('snapshot_region_dims', {x:0,y:0,w:10,h:10}).then(() => true)", &e) ==
                 "true";
        },
        30s))
        << e;
    // A menu that keeps the keyboard and the pointer (GTK) hears the Escape and closes; the
    // overlay, which never had them, stays.
    if (auto g = x_.geometry(*menu); g && g->mapped) {
      run_command("xdotool key Escape");
      ASSERT_TRUE(wait_until(
          [&] {
            auto now = x_.geometry(*menu);
            return !now || !now->mapped;
          },
          10s))
          << "the menu stayed open";
    }
    auto box_at = [&](int x, int y) {
      Box b;
      std::string got;
      wait_until(
          [&] {
            nudge(x, y);
            got = outline();
            if (got.size() < 3 || got == "\"none\"") return false;
            std::istringstream(got.substr(1, got.size() - 2)) >> b.x >> b.y >> b.w >> b.h;
            return b.w > 0 && b.x <= x && x < b.x + b.w && b.y <= y && y < b.y + b.h;
          },
          30s);
      return b;
    };
    auto an_item = [&](const Box& b) {
      return b.x >= mg->x - 3 && b.y >= mg->y - 3 && b.x + b.w <= mg->x + mg->w + 3 && b.y + b.h <= mg->y + mg->h + 3 &&
             b.w >= mg->w * 7 / 10 && b.h >= 14 && b.h <= 48;
    };
    const Box first = box_at(px, py);
    EXPECT_TRUE(an_item(first)) << "outlined " << first.text() << " in the menu " << mg->x << " " << mg->y << " "
                                << mg->w << " " << mg->h;
    const Box later = box_at(px, py + 2 * std::max(first.h, 16) + 4);
    EXPECT_TRUE(an_item(later)) << "outlined " << later.text();
    EXPECT_GE(later.y, first.y + first.h) << first.text() << " then " << later.text();
    run_command("xdotool key Escape");
    ASSERT_TRUE(wait_until([&] { return eval_overlay("document.querySelector('.overlay-root[data-idle]') !== null") == "true"; },
                           20s));
    subject_.reset();
    ASSERT_TRUE(wait_until([&] { return !titled(); }, 20s));
  }
}

}  // namespace
}  // namespace lv::test
