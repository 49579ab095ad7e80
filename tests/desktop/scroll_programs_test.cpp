// Scrolling capture of more programs this project did not write, each with a document of
// numbered lines read back by the line witness (every line once, in order, evenly spaced, a
// misread digit told from a fault): xterm's scrollback at 1200 x 1000 and 640 x 480 (lines
// whose first columns are the same in every line, which are content, not a frame), geany
// (Scintilla) at 640 x 480, gnome-text-editor (GTK 4) away from the corner of the screen,
// and firefox pages with a fixed sidebar and footer (by the picker) and with a sticky header
// (the whole window). Each time the toast is read as the page lays it out: an exact capture
// says it is complete, and what a toast says fits its box, a warning too, in English and in
// Korean.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "line_witness.h"
#include "road.h"
#include "xserver.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Toast {
  std::string kind;  // the toast's class: "saved", "warned", "error"
  std::string text;
  bool fits = false;  // the text within its box, the box within the window
};

class ScrollPrograms : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(x_.ok());
    folder_ = home_.root() / "shots";
    set_setting("save_folder", "\"" + folder_.string() + "\"");
    set_setting("edit_mode", "\"instant_save\"");
  }
  void TearDown() override { subject_.reset(); }

  static bool have(const char* program) {
    return run_command(std::string("command -v ") + program + " >/dev/null").status == 0;
  }
  // A document of `n` lines "Entry 001: the quick brown fox jumps over the lazy dog".
  fs::path entries(const std::string& name, int n) {
    fs::path p = home_.root() / name;
    std::ofstream out(p);
    char line[80];
    for (int i = 1; i <= n; ++i) {
      std::snprintf(line, sizeof line, "Entry %03d: the quick brown fox jumps over the lazy dog\n", i);
      out << line;
    }
    return p;
  }
  std::optional<Window> titled(const std::string& part) {
    for (Window w : x_.window_list("_NET_CLIENT_LIST"))
      if (x_.name(w).find(part) != std::string::npos) return w;
    return std::nullopt;
  }
  // Waits for the client window whose title holds `part`, then puts its inside at (x, y),
  // `w` x `h` where given, with the keyboard.
  Window place(const std::string& part, int x, int y, int w = 0, int h = 0) {
    std::optional<Window> win;
    EXPECT_TRUE(wait_until([&] { return (win = titled(part)).has_value(); }, 90s)) << "no window " << part;
    if (!win) return 0;
    const std::string id = std::to_string(*win);
    std::string size = w > 0 ? " windowsize --sync " + id + " " + std::to_string(w) + " " + std::to_string(h) : "";
    run_command("xdotool windowactivate --sync " + id + size + " windowmove --sync " + id + " " + std::to_string(x) +
                " " + std::to_string(y) + " 2>/dev/null");
    EXPECT_TRUE(wait_until(
        [&] {
          auto g = x_.geometry(*win);
          return g && g->mapped && std::abs(g->x - x) < 20 && std::abs(g->y - y) < 60 &&
                 (w == 0 || (std::abs(g->w - w) < 24 && std::abs(g->h - h) < 24)) && x_.within(x_.focus(), *win);
        },
        20s))
        << "the window of " << part << " is not where it was put";
    return *win;
  }
  // Waits until the window's pixels stay the same from one look to the next.
  void settled(Window w) {
    std::vector<std::uint8_t> last;
    EXPECT_TRUE(wait_until(
        [&] {
          auto g = x_.geometry(w);
          if (!g) return false;
          auto now = x_.root_rgb(g->x, g->y, g->w, g->h);
          bool same = !now.empty() && now == last;
          last = std::move(now);
          return same;
        },
        30s))
        << "the window keeps changing";
  }
  std::optional<fs::path> saved_path() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec))
      if (e.path().extension() == ".png") return e.path();
    return std::nullopt;
  }
  std::optional<fs::path> wait_saved() {
    std::optional<fs::path> p;
    EXPECT_TRUE(wait_until([&] { return (p = saved_path()).has_value(); }, 180s)) << "no image was saved";
    return p;
  }
  // A scrolling capture of the whole window by the command, as the picker's whole window
  // would start it; the saved PNG.
  std::optional<fs::path> capture(Window w) {
    fs::remove_all(folder_);
    std::string e;
    EXPECT_TRUE(eval_main("(window.lumivane.invoke('start_scroll_capture', {hwnd: " + std::to_string(w) + "}), 'sent')",
                          &e))
        << e;
    return wait_saved();
  }
  // A scrolling capture by the picker: the pointer at (x, y), the shortcut, a click once the
  // picker has found the scroll area there.
  std::optional<fs::path> pick(int x, int y) {
    fs::remove_all(folder_);
    run_command("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " key ctrl+alt+l");
    std::string label;
    int step = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          run_command(std::string("xdotool mousemove_relative -- ") + (step++ % 2 ? "-2" : "2") + " 0");
          auto r = drive(port_, "mode=scroll-picker", "document.querySelector('.scroll-picker-label')?.textContent ?? ''");
          label = r ? *r : "";
          return label.find(" — scroll area") != std::string::npos;
        },
        60s))
        << "the picker found no scroll area, its label " << label;
    run_command("xdotool click 1");
    return wait_saved();
  }
  // The toast the capture showed, as its page lays it out.
  Toast toast() {
    Toast t;
    std::optional<std::string> r;
    wait_until(
        [&] {
          r = drive(port_, "mode=toast",
                    "(() => { const t = document.querySelector('.toast-text'), b = document.querySelector('.toast-box'), "
                    "root = document.querySelector('.toast-root'); if (!t || !b || !root || !t.textContent) return ''; "
                    "const r = b.getBoundingClientRect(); const fits = t.scrollWidth <= t.clientWidth && "
                    "t.scrollHeight <= t.clientHeight && r.left >= -0.5 && r.top >= -0.5 && r.right <= innerWidth + 0.5 && "
                    "r.bottom <= innerHeight + 0.5; const kind = [...root.classList].find(c => c.startsWith('toast-') && "
                    "c !== 'toast-root').slice(6); return [kind, fits ? 'fits' : 'cut', t.textContent].join('|'); })()");
          return r && r->size() > 2;
        },
        20s);
    if (!r || r->size() < 2) return t;
    std::string v = r->substr(1, r->size() - 2);
    auto a = v.find('|'), b = v.find('|', a + 1);
    if (a == std::string::npos || b == std::string::npos) return t;
    t.kind = v.substr(0, a);
    t.fits = v.substr(a + 1, b - a - 1) == "fits";
    t.text = v.substr(b + 1);
    return t;
  }
  // An exact capture's toast: complete, no warning, all of it shown.
  void expect_complete_toast() {
    Toast t = toast();
    EXPECT_EQ(t.kind, "saved") << t.text;
    EXPECT_NE(t.text.find("Capture complete"), std::string::npos) << t.text;
    EXPECT_TRUE(t.fits) << "the toast's text does not fit its box: " << t.text;
  }
  void expect_every_line(const fs::path& png, int count) {
    auto lines = read_numbered_lines(png);
    EXPECT_EQ(first_line_fault(lines, count), std::nullopt) << transcript(lines);
  }
  // xterm showing `doc` in its scrollback, at the top of it.
  Window xterm_with(const fs::path& doc, const std::string& title, int w, int h) {
    subject_ = std::make_unique<Process>(std::vector<std::string>{
        "xterm", "-T", title, "-fa", "DejaVu Sans Mono", "-fs", "11", "-sl", "4000", "-e", "/bin/sh", "-c",
        "cat '" + doc.string() + "'; exec sleep 100000"});
    Window win = place(title, 100, 40, w, h);
    if (!win) return 0;
    auto g = x_.geometry(win);
    // Up the scrollback with the wheel, five lines a notch, to its top.
    run_command("xdotool mousemove --sync " + std::to_string(g->x + g->w / 2) + " " + std::to_string(g->y + g->h / 2) +
                " click --repeat 900 --delay 1 4");
    settled(win);
    return win;
  }

  // A fresh firefox profile that opens the page it is given and nothing else.
  fs::path firefox_profile() {
    fs::path p = home_.root() / ("firefox-" + std::to_string(profiles_++));
    fs::create_directories(p);
    std::ofstream out(p / "user.js");
    for (const char* pref :
         {"\"browser.shell.checkDefaultBrowser\", false", "\"browser.startup.homepage_override.mstone\", \"ignore\"",
          "\"browser.aboutwelcome.enabled\", false", "\"datareporting.policy.dataSubmissionEnabled\", false",
          "\"toolkit.telemetry.reportingpolicy.firstRun\", false", "\"browser.sessionstore.resume_from_crash\", false",
          "\"app.update.enabled\", false", "\"browser.startup.firstrunSkipsHomepage\", true",
          "\"trailhead.firstrun.didSeeAboutWelcome\", true", "\"browser.rights.3.shown\", true"})
      out << "user_pref(" << pref << ");\n";
    return p;
  }
  // Opens `page` in firefox-esr, in a profile of its own.
  void open_in_firefox(const fs::path& page) {
    fs::path profile = firefox_profile();
    subject_ = std::make_unique<Process>(std::vector<std::string>{
        "firefox-esr", "--no-remote", "--new-instance", "--profile", profile.string(), "file://" + page.string()});
  }
  // A page of 400 numbered entries between `before` and `after`.
  fs::path numbered_page(const char* name, const std::string& before, const std::string& after) {
    fs::path page = home_.root() / name;
    std::ofstream out(page);
    out << before;
    char p[120];
    for (int i = 1; i <= 400; ++i) {
      std::snprintf(p, sizeof p, "<p>Entry %03d: the quick brown fox jumps over the lazy dog</p>", i);
      out << p;
    }
    out << after;
    return page;
  }

  XServer x_;
  int profiles_ = 0;
  fs::path folder_;
  std::unique_ptr<Process> subject_;
};

// xterm's scrollback, a view of sparse text whose every step changes few of its pixels, at
// two sizes: each line once, in order, "Entry 0" and all.
TEST_F(ScrollPrograms, XtermScrollbackIsEveryLineWithItsPrefix) {
  if (!have("xterm")) GTEST_SKIP() << "no xterm";
  fs::path doc = entries("xterm.txt", 400);
  struct Size {
    int w, h;
  };
  for (Size s : {Size{1200, 1000}, Size{640, 480}}) {
    SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
    Window w = xterm_with(doc, "Entries " + std::to_string(s.w), s.w, s.h);
    ASSERT_NE(w, 0u);
    auto png = capture(w);
    ASSERT_TRUE(png);
    expect_complete_toast();
    expect_every_line(*png, 400);
    subject_.reset();
    ASSERT_TRUE(wait_until([&] { return !titled("Entries " + std::to_string(s.w)); }, 20s));
  }
}

// geany at 640 x 480: its side panel and message window stay where they are while the editor
// scrolls, and Scintilla's wheel speeds up with quick notches.
TEST_F(ScrollPrograms, GeanyAt640x480IsEveryLine) {
  if (!have("geany")) GTEST_SKIP() << "no geany";
  fs::path doc = entries("geany.txt", 400);
  fs::path conf = home_.root() / "geany-conf";
  fs::create_directories(conf);
  {
    // Without the line numbers beside the text, which the witness would take for the lines'.
    std::ofstream out(conf / "geany.conf");
    out << "[geany]\nshow_linenumber_margin=false\nshow_markers_margin=false\n";
  }
  subject_ = std::make_unique<Process>(std::vector<std::string>{"geany", "-i", "-c", conf.string(), doc.string()});
  Window w = place("geany.txt", 200, 100, 640, 480);
  ASSERT_NE(w, 0u);
  settled(w);
  auto png = capture(w);
  ASSERT_TRUE(png);
  expect_complete_toast();
  expect_every_line(*png, 400);
}

// gnome-text-editor (GTK 4, whose elements answer where they lie in their window) at
// (900, 400): the picker finds its text's area below the header bar and within the window,
// and the capture of the area is every line.
TEST_F(ScrollPrograms, GnomeTextEditorAwayFromTheCornerIsEveryLine) {
  if (!have("gnome-text-editor")) GTEST_SKIP() << "no gnome-text-editor";
  fs::path doc = entries("gte.txt", 400);
  subject_ = std::make_unique<Process>(std::vector<std::string>{"gnome-text-editor", "--standalone", doc.string()});
  Window w = place("gte.txt", 900, 400, 700, 520);
  ASSERT_NE(w, 0u);
  settled(w);
  auto g = x_.geometry(w);
  ASSERT_TRUE(g);
  auto png = pick(g->x + g->w / 2, g->y + g->h / 2);
  ASSERT_TRUE(png);
  expect_complete_toast();
  expect_every_line(*png, 400);
}

// A page whose sidebar and footer are fixed while its main column scrolls, by the picker:
// the area is the main column, every line once, the sidebar nowhere in the image.
TEST_F(ScrollPrograms, AFirefoxPageWithAFixedSidebarAndFooterIsEveryLine) {
  if (!have("firefox-esr")) GTEST_SKIP() << "no firefox-esr";
  fs::path page = numbered_page("sidebar.html",
                                "<!doctype html><html><head><meta charset=\"utf-8\"><title>Fixed sidebar page</title><style>"
                                "body{margin:0;font:16px sans-serif} nav{position:fixed;left:0;top:0;bottom:0;width:200px;"
                                "background:#e8eef6;padding:12px;box-sizing:border-box} footer{position:fixed;left:200px;right:0;bottom:0;"
                                "height:40px;background:#d8dde6;color:#000;padding:10px;box-sizing:border-box} main{margin-left:200px;"
                                "padding:8px 16px 48px} p{margin:6px 0}</style></head><body><nav><b>Contents</b><br>Chapter one<br>"
                                "Chapter two<br>Chapter three</nav><main>",
                                "</main><footer>Fixed footer of the page</footer></body></html>");
  open_in_firefox(page);
  Window w = place("Fixed sidebar page", 0, 20, 1000, 800);
  ASSERT_NE(w, 0u);
  settled(w);
  auto g = x_.geometry(w);
  ASSERT_TRUE(g);
  auto png = pick(g->x + 600, g->y + g->h / 2);
  ASSERT_TRUE(png);
  expect_complete_toast();
  auto lines = read_numbered_lines(*png);
  // The footer, fixed, comes once at the end.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().text.find("footer"), std::string::npos) << "the last line is not the footer:\n"
                                                                 << transcript(lines);
  if (!lines.empty() && lines.back().text.find("footer") != std::string::npos) lines.pop_back();
  EXPECT_EQ(first_line_fault(lines, 400), std::nullopt) << transcript(lines);
  for (const auto& l : lines)
    EXPECT_EQ(l.text.find("Chapter"), std::string::npos) << "the sidebar is in the image:\n"
                                                         << transcript(lines);
}

// A page's sticky header is part of the page, on the whole window's road too: kept once, at
// the top.
TEST_F(ScrollPrograms, AFirefoxPageWithAStickyHeaderKeepsItOnce) {
  if (!have("firefox-esr")) GTEST_SKIP() << "no firefox-esr";
  fs::path page = numbered_page("sticky.html",
                                "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sticky header page</title><style>"
                                "body{margin:0;font:16px sans-serif} header{position:sticky;top:0;background:#dde4ee;padding:12px 16px;"
                                "font-weight:bold} p{margin:6px 16px}</style></head><body><header>Sticky header of the numbered page"
                                "</header>",
                                "</body></html>");
  open_in_firefox(page);
  Window w = place("Sticky header page", 0, 20, 1000, 800);
  ASSERT_NE(w, 0u);
  settled(w);
  auto png = capture(w);
  ASSERT_TRUE(png);
  expect_complete_toast();
  auto lines = read_numbered_lines(*png);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].text.find("Sticky"), std::string::npos) << "the first line is not the header:\n"
                                                             << transcript(lines);
  if (lines[0].text.find("Sticky") != std::string::npos) lines.erase(lines.begin());
  EXPECT_EQ(first_line_fault(lines, 400), std::nullopt) << transcript(lines);
}

// A capture that ends at its grab limit before the end of the content warns on screen, all
// of the warning shown, in English and in Korean.
TEST_F(ScrollPrograms, AWarningIsShownInFullInBothLanguages) {
  if (!have("xterm")) GTEST_SKIP() << "no xterm";
  fs::path doc = entries("long.txt", 3000);
  Window w = xterm_with(doc, "Long entries", 640, 480);
  ASSERT_NE(w, 0u);
  struct Language {
    const char* code;
    const char* says;  // in the warning
  };
  for (Language l : {Language{"en", "before the end of the content"}, Language{"ko", "내용의 끝에 닿기 전에"}}) {
    SCOPED_TRACE(l.code);
    set_setting("language", std::string("\"") + l.code + "\"");
    auto png = capture(w);
    ASSERT_TRUE(png);
    // The toast of this capture (a toast still up from the last one shows it too).
    Toast t;
    EXPECT_TRUE(wait_until([&] { return (t = toast()).text.find(l.says) != std::string::npos; }, 20s)) << t.text;
    EXPECT_EQ(t.kind, "warned") << t.text;
    EXPECT_TRUE(t.fits) << "the warning does not fit its box: " << t.text;
  }
}

}  // namespace
}  // namespace lv::test
