// Element snapping on the capture overlay over a program this project did not write: a GTK 3
// window (python3-gi) whose Gtk.Overlay lays a button over a text view. The toolkit's own hit
// test names the text view there and passes by the button; the overlay must still outline the
// button, where GTK laid it out and the X server placed the window.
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
    return eval_overlay("(() => { const e = document.querySelector('.overlay-element'); return e ? "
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
  EXPECT_TRUE(wait_until([&] {
    nudge(cx, cy);
    answer = eval_overlay("window.lumivane.invoke('elements_under_cursor').then(a => a && !a.pending ? "
                          "a.rects.map(r => [r.x, r.y, r.w, r.h].join(' ')).join(', ') : 'pending')")
                 .value_or("");
    return answer.rfind("\"" + button.text() + ", ", 0) == 0;
  }, 30s)) << "answer " << answer << ", button " << button.text();
  EXPECT_NE(answer.find(", " + view.text() + ", "), std::string::npos) << answer << ", view " << view.text();

  // The overlay outlines the button once the pointer comes onto it from a place where
  // nothing was outlined (the bare desktop).
  ASSERT_TRUE(wait_until([&] {
    nudge(5, 5);
    return outline() == "\"none\"";
  }, 30s)) << outline();
  EXPECT_TRUE(wait_until([&] {
    nudge(cx, cy);
    return outline() == "\"" + button.text() + "\"";
  }, 30s)) << "outlined " << outline() << ", button " << button.text();
  run_command("xdotool key Escape");
}

}  // namespace
}  // namespace lv::test
