// The window picker and the scroll picker on the real program, over real Debian programs
// (xcalc, mousepad, chromium), as the X server sees them: what the scroll picker shows, the
// scroll area it finds, one flow at a time with the keyboard kept, and window captures
// chosen in the picker that hold the window alone.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "desktop/road.h"
#include "desktop/xserver.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kScrollPickerTitle = "Select a window to scroll-capture";
constexpr const char* kWindowPickerTitle = "Select a window to capture";

bool have(const char* program) { return run_command(std::string("command -v ") + program + " >/dev/null").status == 0; }

class Pickers : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(x_.ok());
    folder_ = home_.root() / "shots";
    set_setting("save_folder", "\"" + folder_.string() + "\"");
    set_setting("edit_mode", "\"instant_save\"");
  }
  void TearDown() override { programs_.clear(); }

  // Starts a program and answers its client window (whose title holds `title`) once the
  // window manager shows it.
  Window start(std::vector<std::string> argv, const std::string& title) {
    programs_.push_back(std::make_unique<Process>(std::move(argv)));
    std::optional<Window> w;
    EXPECT_TRUE(wait_until([&] { return (w = client_titled(title)).has_value(); }, 60s)) << "no window " << title;
    return w.value_or(0);
  }
  std::optional<Window> client_titled(const std::string& part) {
    for (Window w : x_.window_list("_NET_CLIENT_LIST"))
      if (x_.name(w).find(part) != std::string::npos) return w;
    return std::nullopt;
  }
  // Places a client window's inside at (x, y) and raises it with the keyboard.
  void place(Window w, int x, int y) {
    run_command("xdotool windowactivate --sync " + std::to_string(w) + " windowmove --sync " + std::to_string(w) + " " +
                std::to_string(x) + " " + std::to_string(y) + " 2>/dev/null");
    ASSERT_TRUE(wait_until(
        [&] {
          auto g = x_.geometry(w);
          return g && std::abs(g->y - y) < 60 && std::abs(g->x - x) < 20 && x_.within(x_.focus(), w);
        },
        10s));
  }
  fs::path write_lines(const std::string& name, int n) {
    std::ostringstream s;
    for (int i = 1; i <= n; ++i) s << "Line " << (i < 10 ? "00" : (i < 100 ? "0" : "")) << i << ": the quick brown fox\n";
    fs::path p = home_.root() / name;
    write_file(p, s.str());
    return p;
  }
  fs::path log_file() const { return home_.root() / ".local/state/Lumivane/logs/Lumivane.log"; }
  std::size_t count_in_log(const std::string& text) {
    std::size_t n = 0;
    const std::string t = read_file(log_file());
    for (auto p = t.find(text); p != std::string::npos; p = t.find(text, p + 1)) ++n;
    return n;
  }
  std::vector<fs::path> saved() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& f : fs::directory_iterator(folder_, ec)) out.push_back(f.path());
    return out;
  }
  // The picker's window once it is mapped and holds the keyboard, with its page shown and
  // listening (a key typed before that is nobody's).
  std::optional<Window> picker_with_keyboard(const char* title) {
    const bool scroll = std::string(title) == kScrollPickerTitle;
    std::optional<Window> w;
    wait_until(
        [&] {
          w = x_.client_named(title);
          auto g = w ? x_.geometry(*w) : std::nullopt;
          return g && g->mapped && x_.within(x_.focus(), *w);
        },
        20s);
    if (!w || !x_.within(x_.focus(), *w)) return std::nullopt;
    const std::string shown = std::string("new Promise(r => requestAnimationFrame(() => r(document.querySelector('") +
                              (scroll ? ".scroll-picker-hint" : ".window-picker-head") + "') !== null)))";
    if (!wait_until([&] { return drive(port_, scroll ? "mode=scroll-picker" : "mode=window-picker", shown) == "true"; },
                    20s))
      return std::nullopt;
    return w;
  }
  // The scroll picker's label once its page has asked for the window under the pointer;
  // the pointer moves a little each time, so that the page asks again.
  std::string scroll_label_when(const std::function<bool(const std::string&)>& done) {
    std::string label;
    int step = 0;
    wait_until(
        [&] {
          run_command(std::string("xdotool mousemove_relative -- ") + (step++ % 2 ? "-2" : "2") + " 0");
          auto r = drive(port_, "mode=scroll-picker", "document.querySelector('.scroll-picker-label')?.textContent ?? ''");
          label = r ? r->substr(1, r->size() - 2) : "";
          return done(label);
        },
        60s);
    return label;
  }
  static std::vector<std::uint8_t> png_rgb(const std::string& path, int x, int y, int w, int h) {
    auto r = run_command("convert '" + path + "' -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                         std::to_string(x) + "+" + std::to_string(y) + " +repage -depth 8 rgb:- | od -An -v -tu1");
    std::vector<std::uint8_t> out;
    std::istringstream in(r.out);
    int v;
    while (in >> v) out.push_back(std::uint8_t(v));
    return out;
  }
  // The window's own image as `import` reads it from the server.
  std::vector<std::uint8_t> window_image(Window w, int width, int height) {
    fs::path p = home_.root() / ("ref-" + std::to_string(w) + ".png");
    run_command("import -window " + std::to_string(w) + " '" + p.string() + "'");
    return png_rgb(p.string(), 0, 0, width, height);
  }

  XServer x_;
  fs::path folder_;
  std::vector<std::unique_ptr<Process>> programs_;
};

// Without a compositing manager the scroll picker shows the screen beneath its outlines, as
// the capture overlay does, not a black screen; its title follows the interface language.
TEST_F(Pickers, TheScrollPickerShowsTheScreenBeneath) {
  if (!have("xcalc")) GTEST_SKIP() << "no xcalc";
  Window calc = start({"xcalc"}, "Calculator");
  ASSERT_NE(calc, 0u);
  place(calc, 300, 200);
  run_command("xdotool mousemove 1900 10");  // over no window: nothing outlined
  auto g = x_.geometry(calc);
  ASSERT_TRUE(g);
  // The screen once the calculator has painted itself where it was moved to.
  std::vector<std::uint8_t> before, calc_before;
  ASSERT_TRUE(wait_until(
      [&] {
        auto again = x_.root_rgb(0, 0, 1920, 1080);
        bool settled = again == before;
        before = std::move(again);
        calc_before = x_.root_rgb(g->x, g->y, g->w, g->h);
        std::size_t lit = 0;
        for (auto b : calc_before) lit += b > 40;
        return settled && lit > calc_before.size() / 4;
      },
      15s))
      << "the calculator is not on screen";
  run_command("xdotool key ctrl+alt+l");
  auto picker = picker_with_keyboard(kScrollPickerTitle);
  ASSERT_TRUE(picker) << "no scroll picker with the keyboard, focus " << x_.focus();
  auto pg = x_.geometry(*picker);
  ASSERT_TRUE(pg);
  EXPECT_EQ(pg->w, 1920);
  EXPECT_EQ(pg->h, 1080);
  // The page has painted: its hint is laid out.
  ASSERT_TRUE(wait_until(
      [&] {
        return drive(port_, "mode=scroll-picker",
                     "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => "
                     "r(document.querySelector('.scroll-picker-hint') !== null))))") == "true";
      },
      20s));
  // The screen as it was under the page's faint even tint, once the window has painted; the
  // hint bubble is the only thing drawn on it. A black screen has no such tint.
  auto tinted = [](const std::vector<std::uint8_t>& v, double k) {
    std::vector<std::uint8_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = std::uint8_t(std::lround(v[i] * k));
    return out;
  };
  double k = 0, calc_share = 1, screen_share = 1;
  EXPECT_TRUE(wait_until(
      [&] {
        auto shown = x_.root_rgb(g->x, g->y, g->w, g->h);
        double a = 0, b = 0;
        for (std::size_t i = 0; i < shown.size() && i < calc_before.size(); ++i) a += shown[i], b += calc_before[i];
        k = b > 0 ? a / b : 0;
        calc_share = differing_share(shown, tinted(calc_before, k), 12);
        screen_share = differing_share(x_.root_rgb(0, 0, 1920, 1080), tinted(before, k), 12);
        return k > 0.85 && k <= 1.0 && calc_share < 0.01 && screen_share < 0.03;
      },
      15s))
      << "the picker does not show the screen: tint " << k << ", " << calc_share << " of the calculator and "
      << screen_share << " of the screen differ";
  EXPECT_TRUE(x_.within(x_.focus(), *picker));
  run_command("xdotool key Escape");
  EXPECT_TRUE(wait_until([&] { return !x_.client_named(kScrollPickerTitle); }, 10s));
}

// The scroll area of a tabbed GTK editor (its page tab has no extents) and of a chromium
// page (whose tree exists only for an assistive client) is found under the pointer.
TEST_F(Pickers, TheScrollAreaIsFoundInMousepadAndChromium) {
  if (!have("mousepad") || !have("chromium")) GTEST_SKIP() << "no mousepad or chromium";
  // The first look for elements switches the desktop's accessibility on; chromium reads it
  // when it starts.
  run_command("xdotool key ctrl+alt+l");
  ASSERT_TRUE(picker_with_keyboard(kScrollPickerTitle));
  ASSERT_TRUE(wait_until(
      [&] {
        return run_command(
                   "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                   "org.freedesktop.DBus.Properties.Get string:org.a11y.Status string:IsEnabled")
                   .out.find("boolean true") != std::string::npos;
      },
      20s))
      << "accessibility is not on";
  run_command("xdotool key Escape");
  ASSERT_TRUE(wait_until([&] { return !x_.client_named(kScrollPickerTitle); }, 10s));

  struct Subject {
    const char* name;
    std::vector<std::string> argv;
    std::string title;
  };
  fs::path doc = write_lines("doc.txt", 300);
  std::ostringstream page;
  page << "<!doctype html><title>Numbered page</title><body>";
  for (int i = 1; i <= 200; ++i) page << "<p>Paragraph " << i << ": the quick brown fox.</p>";
  fs::path html = home_.root() / "page.html";
  write_file(html, page.str());
  const std::vector<Subject> subjects = {
      {"mousepad", {"mousepad", doc.string()}, "doc.txt"},
      {"chromium",
       {"chromium", "--no-sandbox", "--no-first-run", "--disable-gpu", "--user-data-dir=" + (home_.root() / "chromium").string(),
        "--window-size=1000,900", "file://" + html.string()},
       "Numbered page"},
  };
  for (const auto& s : subjects) {
    SCOPED_TRACE(s.name);
    Window w = start(s.argv, s.title);
    ASSERT_NE(w, 0u);
    place(w, 200, 100);
    auto g = x_.geometry(w);
    ASSERT_TRUE(g);
    const std::string title = x_.name(w);
    run_command("xdotool mousemove " + std::to_string(g->x + g->w / 2) + " " + std::to_string(g->y + g->h * 2 / 3));
    run_command("xdotool key ctrl+alt+l");
    ASSERT_TRUE(picker_with_keyboard(kScrollPickerTitle));
    std::string label = scroll_label_when([&](const std::string& l) { return l == title + " — scroll area"; });
    EXPECT_EQ(label, title + " — scroll area");
    // The area lies inside the window and leaves out at least its title bar and menus.
    auto area = drive(port_, "mode=scroll-picker",
                      "(b => [b.left, b.top, b.width, b.height].map(Math.round).join(' '))"
                      "(document.querySelector('.scroll-picker-area').getBoundingClientRect())");
    ASSERT_TRUE(area);
    std::istringstream in(area->substr(1, area->size() - 2));
    int ax = 0, ay = 0, aw = 0, ah = 0;
    in >> ax >> ay >> aw >> ah;
    EXPECT_GE(ax + 3, g->x) << *area;
    EXPECT_GT(ay, g->y) << *area;
    EXPECT_LE(ax + aw, g->x + g->w + 3) << *area;
    EXPECT_LE(ay + ah, g->y + g->h + 3) << *area;
    EXPECT_LT(ah, g->h) << *area;
    EXPECT_GT(ah, g->h / 2) << *area;
    run_command("xdotool key Escape");
    ASSERT_TRUE(wait_until([&] { return !x_.client_named(kScrollPickerTitle); }, 10s));
    programs_.clear();
    ASSERT_TRUE(wait_until([&] { return !client_titled(s.title); }, 20s));
  }
}

// Each Tab repaints the outline cleanly: over a real window, the pixels where the last
// outline and its label were show the screen beneath under the new tint alone, and none of
// the last outline's blue, once the page has drawn the change.
TEST_F(Pickers, TabRepaintsTheOutlineCleanly) {
  if (!have("mousepad")) GTEST_SKIP() << "no mousepad";
  fs::path doc = write_lines("tab.txt", 300);
  Window w = start({"mousepad", doc.string()}, "tab.txt");
  ASSERT_NE(w, 0u);
  place(w, 300, 150);
  auto g = x_.geometry(w);
  ASSERT_TRUE(g);
  const std::string title = x_.name(w);
  run_command("xdotool mousemove " + std::to_string(g->x + g->w / 2) + " " + std::to_string(g->y + g->h * 2 / 3));
  // The screen the picker freezes, once the editor has painted itself.
  std::vector<std::uint8_t> before;
  ASSERT_TRUE(wait_until(
      [&] {
        auto again = x_.root_rgb(0, 0, 1920, 1080);
        bool settled = again == before;
        before = std::move(again);
        return settled;
      },
      15s));
  run_command("xdotool key ctrl+alt+l");
  ASSERT_TRUE(picker_with_keyboard(kScrollPickerTitle));
  ASSERT_EQ(scroll_label_when([&](const std::string& l) { return l == title + " — scroll area"; }), title + " — scroll area");

  struct Box {
    int x = 0, y = 0, w = 0, h = 0;
  };
  auto box_of = [&](const char* selector) {
    auto r = drive(port_, "mode=scroll-picker",
                   std::string("(b => b ? [b.left, b.top, b.width, b.height].map(Math.round).join(' ') : '')"
                               "(document.querySelector('") +
                       selector + "')?.getBoundingClientRect())");
    Box b;
    if (r && r->size() > 2) std::istringstream(r->substr(1, r->size() - 2)) >> b.x >> b.y >> b.w >> b.h;
    return b;
  };
  // What the page shows at a pixel of the frozen screen: its faint dark tint, and inside an
  // area the area's blue fill.
  auto tinted = [](std::uint8_t v, int c, bool in_area) {
    const double dim = v * 0.96;
    const double blue[3] = {46, 166, 255};
    return std::uint8_t(std::lround(in_area ? dim * 0.86 + blue[c] * 0.14 : dim));
  };
  // The share of a box's pixels that differ from the tinted frozen screen.
  auto stale_share = [&](Box b, bool in_area) {
    if (b.w <= 0 || b.h <= 0) return 1.0;
    auto shown = x_.root_rgb(b.x, b.y, b.w, b.h);
    std::vector<std::uint8_t> want(shown.size());
    for (int y = 0; y < b.h; ++y)
      for (int x = 0; x < b.w; ++x)
        for (int c = 0; c < 3; ++c) {
          const std::size_t i = (std::size_t(y) * std::size_t(b.w) + std::size_t(x)) * 3 + std::size_t(c);
          const std::size_t j = ((std::size_t(b.y + y) * 1920) + std::size_t(b.x + x)) * 3 + std::size_t(c);
          want[i] = tinted(before[j], c, in_area);
        }
    return differing_share(shown, want, 24);
  };
  const Box area = box_of(".scroll-picker-area"), label = box_of(".scroll-picker-label");
  ASSERT_GT(area.w, 0);
  ASSERT_GT(label.w, 0);
  // The page has drawn the scroll area: its top border is blue.
  const Box border{area.x + 12, area.y + 1, area.w - 24, 1};
  ASSERT_TRUE(wait_until([&] { return stale_share(border, true) > 0.9; }, 10s));

  // Tab: the whole window. Where the area's top border and its label were, inside the window,
  // the window's fill alone.
  run_command("xdotool key Tab");
  ASSERT_EQ(scroll_label_when([&](const std::string& l) { return l == title + " — whole window"; }), title + " — whole window");
  const Box window = box_of(".scroll-picker-area"), window_label = box_of(".scroll-picker-label");
  ASSERT_GT(area.y - 28, window.y + 6) << "the scroll area's label is not inside the window";
  double left_border = 1, left_label = 1;
  EXPECT_TRUE(wait_until(
      [&] {
        left_border = stale_share(border, true);
        left_label = stale_share(label, true);
        return left_border < 0.03 && left_label < 0.03;
      },
      10s))
      << left_border << " of the last outline's border and " << left_label << " of its label are still painted";

  // Tab again: the scroll area. Where the window's label was, above the window, the tint alone.
  run_command("xdotool key Tab");
  ASSERT_EQ(scroll_label_when([&](const std::string& l) { return l == title + " — scroll area"; }), title + " — scroll area");
  ASSERT_LE(window_label.y + window_label.h, window.y);
  double left_window_label = 1;
  EXPECT_TRUE(wait_until(
      [&] {
        left_window_label = stale_share(window_label, false);
        return left_window_label < 0.03;
      },
      10s))
      << left_window_label << " of the window's label is still painted";
  run_command("xdotool key Escape");
  EXPECT_TRUE(wait_until([&] { return !x_.client_named(kScrollPickerTitle); }, 10s));
}

// The window picker is centred on the work area, not on the monitor: with a panel holding
// the top 200 rows (a strut the window manager takes off the work area) it sits lower by half
// of them.
TEST_F(Pickers, TheWindowPickerIsCentredOnTheWorkArea) {
  if (!have("xcalc")) GTEST_SKIP() << "no xcalc";
  Window panel = start({"xcalc"}, "Calculator");
  ASSERT_NE(panel, 0u);
  run_command("xprop -id " + std::to_string(panel) +
              " -f _NET_WM_STRUT_PARTIAL 32c -set _NET_WM_STRUT_PARTIAL '0, 0, 200, 0, 0, 0, 0, 0, 0, 1919, 0, 0'");
  std::string area;
  ASSERT_TRUE(wait_until(
      [&] {
        area = run_command("xprop -root _NET_WORKAREA").out;
        return area.find("= 0, 200, 1920, 880") != std::string::npos;
      },
      10s))
      << area;
  run_command("xdotool key ctrl+alt+w");
  auto picker = picker_with_keyboard(kWindowPickerTitle);
  ASSERT_TRUE(picker);
  auto g = x_.geometry(*picker);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->w, 720);
  EXPECT_EQ(g->h, 520);
  // The work area's centre is (960, 640); the monitor's (960, 540). The title bar may take
  // a few tens of rows of the centring.
  EXPECT_NEAR(g->x + g->w / 2, 960, 20);
  EXPECT_NEAR(g->y + g->h / 2, 640, 40);
  EXPECT_GE(g->y, 200);
  run_command("xdotool key Escape");
  EXPECT_TRUE(wait_until([&] { return !x_.client_named(kWindowPickerTitle); }, 10s));
}

// One flow at a time: a capture shortcut pressed while a picker shows starts nothing (the
// refusal in the log proves the program had the key), and the picker keeps the keyboard.
TEST_F(Pickers, ACaptureShortcutWhileAPickerShowsStartsNothing) {
  if (!have("xcalc")) GTEST_SKIP() << "no xcalc";
  Window calc = start({"xcalc"}, "Calculator");
  ASSERT_NE(calc, 0u);
  place(calc, 300, 200);
  struct Case {
    const char* open;
    const char* title;
    const char* label;
  };
  for (const Case& c : {Case{"ctrl+alt+w", kWindowPickerTitle, "window_picker"},
                        Case{"ctrl+alt+l", kScrollPickerTitle, "scroll_picker"}}) {
    SCOPED_TRACE(c.label);
    run_command(std::string("xdotool key ") + c.open);
    auto picker = picker_with_keyboard(c.title);
    ASSERT_TRUE(picker) << "focus " << x_.focus();
    const std::string refusal = std::string("blocked — ") + c.label + " 표시 중 (B-12)";
    std::size_t refusals = count_in_log(refusal);
    // Full screen, region, the other picker, a recording region.
    for (const char* key : {"ctrl+alt+a", "ctrl+alt+c", c.label[0] == 'w' ? "ctrl+alt+l" : "ctrl+alt+w", "ctrl+alt+r"}) {
      SCOPED_TRACE(key);
      run_command(std::string("xdotool key ") + key);
      ASSERT_TRUE(wait_until([&] { return count_in_log(refusal) == refusals + 1; }, 10s)) << "the program did not see " << key;
      refusals += 1;
      EXPECT_FALSE(x_.overlay_on_screen());
      EXPECT_FALSE(x_.client_named("Capture editor"));
      EXPECT_TRUE(saved().empty());
      EXPECT_TRUE(wait_until([&] { return x_.within(x_.focus(), *picker); }, 5s)) << "the picker lost the keyboard to " << x_.focus();
      auto g = x_.geometry(*picker);
      ASSERT_TRUE(g && g->mapped) << "the picker went away";
    }
    EXPECT_FALSE(x_.client_named(c.label[0] == 'w' ? kScrollPickerTitle : kWindowPickerTitle));
    // Its keys are still its own: Esc closes it.
    run_command("xdotool key Escape");
    EXPECT_TRUE(wait_until([&] { return !x_.client_named(c.title); }, 10s));
  }
  // With the picker gone the next shortcut starts its flow.
  run_command("xdotool key ctrl+alt+c");
  EXPECT_TRUE(wait_until([&] { return x_.overlay_on_screen(); }, 15s));
  run_command("xdotool key Escape");
}

// A window chosen in the window picker is captured alone: the picker, which covered it, is
// nowhere in the image, and every part the picker covered is the window's own painting.
TEST_F(Pickers, AWindowChosenInThePickerIsCapturedAlone) {
  if (!have("xcalc") || !have("mousepad")) GTEST_SKIP() << "no xcalc or mousepad";
  fs::path doc = write_lines("notes.txt", 120);
  struct Subject {
    std::vector<std::string> argv;
    std::string title;
    int x, y;
  };
  // Both under the picker, which is centred on the screen (720 x 520).
  const std::vector<Subject> subjects = {{{"xcalc"}, "Calculator", 760, 320},
                                         {{"mousepad", doc.string()}, "notes.txt", 640, 300}};
  for (const auto& s : subjects) {
    SCOPED_TRACE(s.title);
    for (auto& f : saved()) fs::remove(f);
    Window w = start(s.argv, s.title);
    ASSERT_NE(w, 0u);
    place(w, s.x, s.y);
    run_command("xdotool mousemove 1900 1060");
    auto g = x_.geometry(w);
    ASSERT_TRUE(g);
    // The window's own image with nothing above it.
    ASSERT_TRUE(wait_until([&] { return x_.window_at(g->x + g->w / 2, g->y + g->h / 2) != 0; }, 5s));
    const auto alone = window_image(w, g->w, g->h);
    ASSERT_EQ(alone.size(), std::size_t(g->w) * g->h * 3);
    // Its frame around it, as the window list's box holds it.
    auto ext = run_command("xprop -id " + std::to_string(w) + " _NET_FRAME_EXTENTS | sed 's/.*= //'").out;
    int left = 0, right = 0, top = 0;
    ASSERT_EQ(std::sscanf(ext.c_str(), "%d, %d, %d", &left, &right, &top), 3) << ext;

    run_command("xdotool key ctrl+alt+w");
    ASSERT_TRUE(picker_with_keyboard(kWindowPickerTitle));
    auto picker = x_.client_named(kWindowPickerTitle);
    auto pg = picker ? x_.geometry(*picker) : std::nullopt;
    ASSERT_TRUE(pg);
    ASSERT_TRUE(pg->x < g->x + g->w && g->x < pg->x + pg->w && pg->y < g->y + g->h && g->y < pg->y + pg->h)
        << "the picker does not cover the window";
    // The item of this window (its title holds no quote or backslash).
    const std::string item =
        "[...document.querySelectorAll('.window-picker-item')].find(b => b.title === \"" + x_.name(w) + "\")";
    std::string e;
    ASSERT_TRUE(wait_until([&] { return drive(port_, "mode=window-picker", item + " !== undefined") == "true"; }, 20s));
    auto r = drive(port_, "mode=window-picker", "(" + item + ".click(), 'clicked')", &e);
    ASSERT_TRUE(r) << e;
    // The capture is saved once it has been written whole (the frame's full size).
    const std::string size = std::to_string(g->w + left + right) + "x";
    std::vector<fs::path> files;
    ASSERT_TRUE(wait_until(
        [&] {
          files = saved();
          return files.size() == 1 && run_command("identify -format '%wx' '" + files[0].string() + "' 2>/dev/null").out == size;
        },
        20s));
    ASSERT_TRUE(wait_until([&] { return !x_.client_named(kWindowPickerTitle); }, 10s));
    auto got = png_rgb(files[0].string(), left, top, g->w, g->h);
    ASSERT_EQ(got.size(), alone.size());
    EXPECT_LT(differing_share(got, alone), 0.02) << "the capture holds something else than the window";
    programs_.clear();
    ASSERT_TRUE(wait_until([&] { return !client_titled(s.title); }, 20s));
  }
}

}  // namespace
}  // namespace lv::test
