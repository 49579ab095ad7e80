// The capture road as the X server sees it: who has the keyboard, what is on top, what the
// frozen snapshot holds, and which popups open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <functional>
#include <sstream>

#include "desktop/road.h"
#include "desktop/xserver.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CaptureX11 : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(x_.ok());
  }

  // A plain client that counts its key presses, focused by the window manager.
  Window start_counter() {
    count_file_ = home_.root() / "keys.txt";
    counter_ = std::make_unique<Process>(
        std::vector<std::string>{LV_KEY_COUNTER, count_file_.string(), "lv-key-counter"});
    std::optional<Window> w;
    EXPECT_TRUE(wait_until([&] { return (w = x_.client_named("lv-key-counter")).has_value(); }, 10s));
    if (!w) return 0;
    run_command("xdotool windowactivate --sync " + std::to_string(*w) + " 2>/dev/null");
    EXPECT_TRUE(wait_until([&] { return x_.focus() == *w; }, 5s)) << "focus " << x_.focus();
    return *w;
  }
  long key_count() {
    auto s = read_file(count_file_);
    return s.empty() ? -1 : std::stol(s);
  }
  // The shortcut as a user presses it; true once the overlay is on screen with the keyboard.
  bool press_shortcut_until_revealed() {
    run_command("xdotool key ctrl+alt+c");
    return wait_until(
        [&] {
          auto o = x_.overlay();
          return x_.overlay_on_screen() && o && x_.focus() == *o;
        },
        15s);
  }
  // A right click on the page at root (x, y), as a user gives it. Returns once the page has
  // had the contextmenu event and the program has then answered a call from that page: the
  // engine asks the program for its menu before the call (both travel the one connection
  // from the page), so any menu would be mapped by then; a round trip of our own to the X
  // server follows in whatever the caller asks it next.
  void right_click_answered(const std::string& page, int x, int y) {
    std::string e;
    ASSERT_EQ(drive(port_, page, "(window.__menus = 0, addEventListener('contextmenu', () => ++window.__menus, true), 1)", &e)
                  .value_or(e),
              "1");
    run_command("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 3");
    ASSERT_TRUE(wait_until([&] { return drive(port_, page, "window.__menus") == "1"; }, 10s))
        << "the page had no contextmenu event: " << drive(port_, page, "window.__menus", &e).value_or(e);
    // Answered or refused, either is the program's answer.
    ASSERT_EQ(drive(port_, page, "window.lumivane.invoke('get_settings').then(() => 1, () => 1)", &e).value_or(e), "1");
  }
  // The screen shows the toast's box there: its fixed dark grey fills most of the rectangle
  // (whatever lies beneath, at the box's 93 % cover).
  bool toast_painted(const XServer::Geometry& g) {
    auto px = x_.root_rgb(g.x, g.y, g.w, g.h);
    std::size_t grey = 0;
    for (std::size_t i = 0; i + 2 < px.size(); i += 3) {
      auto [lo, hi] = std::minmax({px[i], px[i + 1], px[i + 2]});
      grey += lo >= 18 && hi <= 48 && hi - lo <= 6;
    }
    return !px.empty() && grey > px.size() / 3 / 2;
  }
  // Decodes a PNG file to RGB triples of the given rectangle.
  static std::vector<std::uint8_t> png_rgb(const std::string& path) {
    auto r = run_command("convert '" + path + "' -depth 8 rgb:- | od -An -v -tu1");
    std::vector<std::uint8_t> out;
    std::istringstream in(r.out);
    int v;
    while (in >> v) out.push_back(std::uint8_t(v));
    return out;
  }

  XServer x_;
  std::unique_ptr<Process> counter_;
  fs::path count_file_;
};

TEST_F(CaptureX11, OverlayHoldsTheKeyboardEscCancelsAndFocusGoesBack) {
  Window counter = start_counter();
  ASSERT_NE(counter, 0u);
  ASSERT_TRUE(press_shortcut_until_revealed()) << "focus " << x_.focus();
  long before = key_count();
  // Keys typed during the capture reach no other client (the tool keys stay the page's):
  // the one key typed after it is the counter's first, so none of the three came before it.
  run_command("xdotool key r a 2");
  run_command("xdotool key Escape");
  EXPECT_TRUE(wait_until([&] { return !x_.overlay_on_screen(); }, 5s)) << "Esc did not cancel";
  EXPECT_TRUE(wait_until([&] { return x_.focus() == counter; }, 5s)) << "focus " << x_.focus();
  run_command("xdotool key a");
  EXPECT_TRUE(wait_until([&] { return key_count() > before; }, 5s)) << key_count();
  EXPECT_EQ(key_count(), before + 1);
  // The guard is free: the next shortcut takes the keyboard again. Keys typed right after
  // it, long before the overlay shows, are the overlay's: only the shortcut's own Ctrl and
  // Alt reached the other client.
  std::string e;
  ASSERT_TRUE(eval_overlay("(window.__keys = [], addEventListener('keydown', k => __keys.push(k.key), true), 1)", &e)) << e;
  before = key_count();
  run_command("xdotool key ctrl+alt+c a b");
  ASSERT_TRUE(wait_until(
      [&] {
        auto o = x_.overlay();
        return x_.overlay_on_screen() && o && x_.focus() == *o;
      },
      15s));
  EXPECT_TRUE(wait_until([&] { return eval_overlay("__keys.filter(k => k === 'a' || k === 'b').join('')") == "\"ab\""; }, 5s))
      << eval_overlay("__keys.join(' ')").value_or("?");
  EXPECT_EQ(key_count(), before + 2);
  run_command("xdotool key Escape");
  EXPECT_TRUE(wait_until([&] { return !x_.overlay_on_screen() && x_.focus() == counter; }, 5s));
}

TEST_F(CaptureX11, OpenInEditorPutsTheEditorOnTopFocusedAndSavingEndsIt) {
  fs::path folder = home_.root() / "shots";
  set_setting("save_folder", "\"" + folder.string() + "\"");
  set_setting("instant_save", "true");
  start_counter();
  ASSERT_TRUE(press_shortcut_until_revealed());
  std::string e;
  auto r = eval_overlay(
      "window.lumivane.invoke('open_editor_from_inplace', {x: 100, y: 100, w: 320, h: 200, anns: '[]'})"
      ".then(() => 'ok')",
      &e);
  ASSERT_EQ(r.value_or(e), "\"ok\"");
  std::optional<Window> editor;
  // Its title follows the interface language.
  auto find_editor = [&] {
    auto w = x_.client_named("캡처 편집");
    return w ? w : x_.client_named("Capture editor");
  };
  ASSERT_TRUE(wait_until([&] { return (editor = find_editor()).has_value(); }, 15s));
  // The overlay is gone before the editor shows; the editor is the topmost managed window
  // and has the keyboard.
  EXPECT_FALSE(x_.overlay_on_screen());
  EXPECT_TRUE(wait_until(
      [&] {
        auto s = x_.stacking();
        return !s.empty() && s.back() == *editor && x_.within(x_.focus(), *editor);
      },
      5s))
      << "focus " << x_.focus() << " editor " << *editor;
  ASSERT_TRUE(wait_until(
      [&] {
        return drive(port_, "mode=editor", "document.querySelector('canvas') !== null") == "true";
      },
      15s));
  // Saved by the keyboard, as a user would: the file, the toast, a live screen, and the
  // next capture.
  run_command("xdotool key ctrl+s");
  ASSERT_TRUE(wait_until([&] { return fs::exists(folder) && !fs::is_empty(folder); }, 10s));
  EXPECT_TRUE(wait_until([&] { return drive(port_, "mode=toast", "1").has_value(); }, 10s));
  EXPECT_TRUE(wait_until([&] { return !find_editor(); }, 10s));
  auto screen = x_.root_rgb(0, 0, 1920, 1080);
  std::size_t lit = 0;
  for (auto b : screen) lit += b != 0;
  EXPECT_GT(lit, screen.size() / 4) << "the screen is black";
  ASSERT_TRUE(press_shortcut_until_revealed());
  run_command("xdotool key Escape");
}

// The text tool's font list names the fonts this desktop has: each family it offers is
// installed, and the list has the desktop's own stand-in for the tool's first font.
TEST_F(CaptureX11, TheTextToolOffersTheFontsThisDesktopHas) {
  ASSERT_TRUE(press_shortcut_until_revealed());
  run_command("xdotool mousemove 100 100 mousedown 1 mousemove 300 200 mousemove 500 350 mouseup 1");
  std::string e;
  ASSERT_TRUE(wait_until([&] { return eval_overlay("!!document.querySelector('.ib-save')", &e) == "true"; }, 10s)) << e;
  run_command("xdotool key t");
  std::optional<std::string> offered;
  ASSERT_TRUE(wait_until(
      [&] {
        offered = eval_overlay(
            "(() => { const s = document.querySelector('select[data-field=font]'); return s && s.options.length > 0 && "
            "[...s.options].every(o => o.value !== 'Segoe UI' && o.value !== 'Consolas') ? "
            "[...s.options].map(o => o.value).join('|') : null; })()");
        return offered && *offered != "null";
      },
      10s))
      << "the list still offers the fonts by their names: " << offered.value_or(e);
  const std::string list = offered->substr(1, offered->size() - 2);
  const std::string installed = "|" + run_command("fc-list : family | tr ',' '\\n' | sort -u | tr '\\n' '|'").out;
  for (std::size_t at = 0; at <= list.size();) {
    auto bar = list.find('|', at);
    const std::string family = list.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
    EXPECT_NE(installed.find("|" + family + "|"), std::string::npos) << family << " is not installed";
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  const std::string stand_in = run_command("fc-match -f '%{family[0]}' 'Segoe UI'").out;
  EXPECT_NE(("|" + list + "|").find("|" + stand_in + "|"), std::string::npos) << list << " lacks " << stand_in;
  // The list's current entry is the family a new text is drawn in.
  EXPECT_EQ(eval_overlay("document.querySelector('select[data-field=font]').value"), "\"" + stand_in + "\"");
  run_command("xdotool key Escape Escape");
}

// Enter on the in-place bar does nothing, Ctrl+S saves there; in the editor Enter saves and
// copies, as its cheat sheet says.
TEST_F(CaptureX11, EnterOnTheBarDoesNothingAndInTheEditorSavesAndCopies) {
  fs::path folder = home_.root() / "shots";
  set_setting("save_folder", "\"" + folder.string() + "\"");
  set_setting("instant_save", "true");
  auto saved = [&] {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  };
  ASSERT_TRUE(press_shortcut_until_revealed());
  run_command("xdotool mousemove 100 100 mousedown 1 mousemove 300 200 mousemove 500 350 mouseup 1");
  std::string e;
  ASSERT_TRUE(wait_until([&] { return eval_overlay("!!document.querySelector('.ib-save')", &e) == "true"; }, 10s)) << e;
  // Enter, then a tool key: once the tool shows, the page has had the Enter before it.
  run_command("xdotool key Return t");
  ASSERT_TRUE(wait_until([&] { return eval_overlay("!!document.querySelector('select[data-field=font]')") == "true"; }, 10s));
  EXPECT_EQ(saved(), 0u);
  EXPECT_TRUE(x_.overlay_on_screen());
  run_command("xdotool key ctrl+s");
  ASSERT_TRUE(wait_until([&] { return saved() == 1; }, 10s));
  EXPECT_TRUE(wait_until([&] { return !x_.overlay_on_screen(); }, 10s));

  // The editor, by the expand key.
  ASSERT_TRUE(press_shortcut_until_revealed());
  run_command("xdotool mousemove 100 100 mousedown 1 mousemove 300 200 mousemove 500 350 mouseup 1");
  ASSERT_TRUE(wait_until([&] { return eval_overlay("!!document.querySelector('.ib-save')", &e) == "true"; }, 10s)) << e;
  run_command("xdotool key e");
  ASSERT_TRUE(wait_until([&] { return drive(port_, "mode=editor", "!!document.querySelector('.help-btn')", &e) == "true"; }, 15s))
      << e;
  ASSERT_TRUE(drive(port_, "mode=editor", "(document.querySelector('.help-btn').click(), 1)"));
  ASSERT_TRUE(wait_until(
      [&] {
        return drive(port_, "mode=editor", "document.querySelector('.cheatsheet-body')?.innerText.includes('Enter') ?? false") == "true";
      },
      10s));
  auto row = drive(port_, "mode=editor",
                   "[...document.querySelectorAll('.cheatsheet-body kbd')].find(k => k.textContent === 'Enter')"
                   "?.closest('li, tr, div')?.innerText ?? ''");
  EXPECT_NE(row.value_or("").find("Done (save & copy)"), std::string::npos) << row.value_or("?");
  ASSERT_TRUE(drive(port_, "mode=editor", "(document.querySelector('.cheatsheet-close').click(), 1)"));
  run_command("printf marker | xclip -selection clipboard -i >/dev/null 2>&1");
  ASSERT_TRUE(wait_until([&] { return run_command("xclip -selection clipboard -o 2>/dev/null").out == "marker"; }, 10s));
  ASSERT_TRUE(wait_until([&] { return drive(port_, "mode=editor", "!!document.querySelector('.cheatsheet-panel')") == "false"; }, 10s));
  auto editor = x_.client_named("Capture editor");
  ASSERT_TRUE(editor);
  run_command("xdotool windowactivate --sync " + std::to_string(*editor) + " key Return");
  EXPECT_TRUE(wait_until([&] { return saved() == 2; }, 10s));
  EXPECT_TRUE(wait_until(
      [&] {
        return run_command("xclip -selection clipboard -t TARGETS -o").out.find("image/png") != std::string::npos;
      },
      10s));
  EXPECT_TRUE(wait_until([&] { return !x_.client_named("Capture editor"); }, 10s));
}

TEST_F(CaptureX11, NoPageShowsTheEnginesContextMenu) {
  ASSERT_TRUE(press_shortcut_until_revealed());
  auto before = x_.mapped_popups();
  right_click_answered("mode=overlay", 600, 500);
  EXPECT_EQ(x_.mapped_popups(), before) << "a popup opened over the overlay";
  run_command("xdotool key Escape");
  ASSERT_TRUE(wait_until([&] { return !x_.overlay_on_screen(); }, 5s));
  // The main window's page.
  std::optional<XServer::Geometry> main;
  for (Window w : x_.stacking())
    if (auto g = x_.geometry(w); g && g->mapped && g->w >= 700) main = g;
  ASSERT_TRUE(main);
  before = x_.mapped_popups();
  right_click_answered("=lumivane://localhost/", main->x + main->w / 2, main->y + main->h / 2);
  EXPECT_EQ(x_.mapped_popups(), before) << "a popup opened over the main window";
}

// A toast on screen when a snapshot is taken is not in the snapshot, whichever road took it.
// The overlay on screen is the frozen snapshot under the page's dim, once: first painted by the
// window beneath the transparent page, then by the page, and never darker after repaints
// (element outlines coming and going); not the live screen that goes on changing beneath.
TEST_F(CaptureX11, OverlayShowsTheFrozenSnapshotBeneathItsPage) {
  const int x0 = 300, y0 = 200, w = 320, h = 240;
  Process colours({LV_COLOR_WINDOW, "lv-frozen-colours", std::to_string(x0), std::to_string(y0), std::to_string(w),
                   std::to_string(h)});
  ASSERT_TRUE(wait_until([&] { return x_.client_named("lv-frozen-colours").has_value(); }, 10s));
  run_command("xdotool mousemove --sync 1900 1060");
  ASSERT_TRUE(press_shortcut_until_revealed());
  std::string e;
  ASSERT_EQ(eval_overlay("(window.__at = '', addEventListener('mousemove', m => window.__at = m.clientX + ' ' + m.clientY, true), 1)", &e)
                .value_or(e),
            "1");
  // Each place is outlined and repainted (the page has had the pointer there and drawn two
  // frames since); the colours beneath change meanwhile.
  for (const char* at : {"400 300", "1000 500", "1900 1060"}) {
    run_command(std::string("xdotool mousemove --sync ") + at);
    ASSERT_TRUE(wait_until([&] { return eval_overlay("window.__at") == "\"" + std::string(at) + "\""; }, 10s))
        << "the page never had the pointer at " << at << ": " << eval_overlay("window.__at", &e).value_or(e);
    ASSERT_EQ(eval_overlay("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))", &e).value_or(e), "1");
  }
  auto path = eval_overlay("window.lumivane.invoke('crop_snapshot_region', {x: " + std::to_string(x0 + 20) + ", y: " +
                               std::to_string(y0 + 20) + ", w: 100, h: 100})",
                           &e);
  ASSERT_TRUE(path) << e;
  auto snap = png_rgb(path->substr(1, path->size() - 2));
  auto shown = x_.root_rgb(x0 + 20, y0 + 20, 100, 100);
  ASSERT_EQ(snap.size(), shown.size());
  ASSERT_EQ(snap.size(), std::size_t(100 * 100 * 3));
  // Each pixel is the snapshot's, dimmed by the page's 60 % black or left bright where the
  // element under the pointer is outlined.
  std::size_t like = 0, lit = 0;
  for (std::size_t i = 0; i < snap.size(); i += 3) {
    bool dimmed = true, bright = true;
    for (int c = 0; c < 3; ++c) {
      dimmed = dimmed && std::abs(int(shown[i + c]) - int(snap[i + c]) * 4 / 10) <= 4;
      bright = bright && std::abs(int(shown[i + c]) - int(snap[i + c])) <= 4;
    }
    if (dimmed || bright) ++like;
    if (snap[i] + snap[i + 1] + snap[i + 2] > 0) ++lit;
  }
  EXPECT_GT(lit, snap.size() / 3 * 9 / 10) << "the snapshot of the coloured window is black";
  EXPECT_GT(like, snap.size() / 3 * 95 / 100) << "the overlay does not show the snapshot: snapshot "
                                              << int(snap[0]) << "," << int(snap[1]) << "," << int(snap[2]) << " shown "
                                              << int(shown[0]) << "," << int(shown[1]) << "," << int(shown[2]);
  run_command("xdotool key Escape");
  EXPECT_TRUE(wait_until([&] { return !x_.overlay_on_screen(); }, 5s));
}

TEST_F(CaptureX11, ToastsAreNotInTheSnapshotOnAnyRoad) {
  // Something beside our windows on the screen: with the main window hidden and the toast
  // put away, a bare server's screen is all black, which no snapshot accepts.
  ASSERT_NE(start_counter(), 0u);
  auto copy_toast = [&] {
    std::string e;
    ASSERT_EQ(eval_overlay("window.lumivane.invoke('copy_snapshot_region', {x: 0, y: 0, w: 40, h: 40}).then(() => 'ok')", &e)
                  .value_or(e),
              "\"ok\"");
  };
  // A copy on the overlay shows the "copy" toast; the in-place finish then cancels.
  auto toast_after_selection = [&] {
    start_region_selection();
    copy_toast();
    eval_overlay("window.lumivane.invoke('cancel_capture').then(() => 1)");
  };
  struct Way {
    const char* name;
    std::function<void()> prepare, start;
  };
  const std::vector<Way> ways = {
      {"shortcut", toast_after_selection, [&] { run_command("xdotool key ctrl+alt+c"); }},
      {"main window", toast_after_selection,
       [&] { eval_main("window.lumivane.invoke('start_capture_from_main', {kind: 'region'}).then(() => 1)"); }},
      {"recapture", [&] { start_region_selection(); copy_toast(); },
       [&] { eval_overlay("window.lumivane.invoke('recapture').then(() => 1)"); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    way.prepare();
    std::optional<XServer::Geometry> toast;
    ASSERT_TRUE(wait_until([&] { return (toast = x_.toast()).has_value() && toast_painted(*toast); }, 5s))
        << "no toast painted on screen";
    // What the toast shows where nothing covers it (the recapture's overlay may be above it).
    auto shown = x_.overlay_on_screen() ? std::vector<std::uint8_t>{}
                                        : x_.root_rgb(toast->x, toast->y, toast->w, toast->h);
    way.start();
    ASSERT_TRUE(wait_until([&] { return x_.overlay_on_screen(); }, 15s));
    std::string e;
    auto path = eval_overlay("window.lumivane.invoke('crop_snapshot_region', {x: " + std::to_string(toast->x) +
                                 ", y: " + std::to_string(toast->y) + ", w: " + std::to_string(toast->w) +
                                 ", h: " + std::to_string(toast->h) + "})",
                             &e);
    ASSERT_TRUE(path) << e;
    auto snap = png_rgb(path->substr(1, path->size() - 2));
    ASSERT_EQ(snap.size(), std::size_t(toast->w) * toast->h * 3);
    if (!shown.empty()) {
      EXPECT_GT(differing_share(snap, shown), 0.5) << "the toast is in the snapshot";
    }
    // What the snapshot holds there is what lies beneath once the toast is gone.
    eval_overlay("window.lumivane.invoke('cancel_capture').then(() => 1)");
    ASSERT_TRUE(wait_until([&] { return !x_.toast(); }, 15s));
    EXPECT_LT(differing_share(snap, x_.root_rgb(toast->x, toast->y, toast->w, toast->h)), 0.05)
        << "the snapshot holds something of ours";
  }
}

// A window capture is the box the window list reports (the window manager's frame
// included); a handle that names no window gets the capture's failure text.
TEST_F(CaptureX11, WindowCaptureIsTheListedBox) {
  fs::path folder = home_.root() / "shots";
  set_setting("save_folder", "\"" + folder.string() + "\"");
  set_setting("edit_mode", "\"instant_save\"");
  Window counter = start_counter();
  ASSERT_NE(counter, 0u);
  std::string e;
  auto listed = eval_main(
      "window.lumivane.invoke('list_windows').then(l => l.filter(w => w.title === 'lv-key-counter')"
      ".map(w => w.hwnd + ' ' + w.width + 'x' + w.height)[0])",
      &e);
  ASSERT_TRUE(listed) << e;
  std::string entry = listed->substr(1, listed->size() - 2);
  auto space = entry.find(' ');
  ASSERT_NE(space, std::string::npos) << entry;
  std::string hwnd = entry.substr(0, space), size = entry.substr(space + 1);
  EXPECT_EQ(hwnd, std::to_string(counter));
  EXPECT_NE(size, "400x300") << "the list reports the client area only";
  ASSERT_EQ(eval_main("window.lumivane.invoke('capture_window', {hwnd: " + hwnd + "}).then(() => 'ok', e => String(e))", &e)
                .value_or(e),
            "\"ok\"");
  std::vector<fs::path> files;
  for (auto& f : fs::directory_iterator(folder)) files.push_back(f.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(run_command("identify -format '%wx%h' " + files[0].string()).out, size);
  auto unknown = eval_main("window.lumivane.invoke('capture_window', {hwnd: 4194303}).then(() => 'ok', e => String(e))");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->rfind("\"window capture start: ", 0), 0u) << *unknown;
  // The guard was given back: the next capture may start.
  start_region_selection();
}

// Crops handed to the page are private RGBA files.
TEST_F(CaptureX11, CropFilesArePrivateRgbaFiles) {
  start_region_selection();
  std::string e;
  auto path = eval_overlay("window.lumivane.invoke('crop_snapshot_region', {x: 5, y: 5, w: 30, h: 20})", &e);
  ASSERT_TRUE(path) << e;
  std::string p = path->substr(1, path->size() - 2);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string head = read_file(p).substr(0, 26);
  ASSERT_EQ(head.size(), 26u);
  EXPECT_EQ(int(std::uint8_t(head[25])), 6) << "PNG colour type (6 = RGBA)";
  EXPECT_EQ(run_command("identify -format '%wx%h' '" + p + "'").out, "30x20");
}

// The settings manager has taken its selection (and so published its settings), as the
// program finds it when it starts.
bool settings_managed(XServer& x) {
  return x.ok() && wait_until([&] { return x.selection_owned("_XSETTINGS_S0"); }, 10s);
}

// A desktop whose settings a settings manager serves (xsettingsd, as desktops do), started
// before the program.
class ManagedDesktop : public CaptureX11 {
 protected:
  void start_with(const std::string& settings) {
    if (!have_display()) GTEST_SKIP() << "no display";
    if (run_command("command -v xsettingsd").status != 0) GTEST_SKIP() << "no xsettingsd";
    conf_ = home_.root() / "xsettingsd.conf";
    write_file(conf_, settings);
    xsettings_ = std::make_unique<Process>(std::vector<std::string>{"xsettingsd", "-c", conf_.string()});
    ASSERT_TRUE(settings_managed(x_)) << "xsettingsd took no manager selection";
    CaptureX11::SetUp();
  }
  // The desktop changes its settings while the program runs.
  void change_settings(const std::string& settings) {
    write_file(conf_, settings);
    ::kill(xsettings_->pid(), SIGHUP);
  }
  fs::path conf_;
  std::unique_ptr<Process> xsettings_;
};

// A HiDPI desktop: the scale comes from the XSETTINGS manager (as desktops set it) or from
// GDK_SCALE; pages and snapshot regions follow it.
class ScaledDesktop : public ManagedDesktop, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) env_["GDK_SCALE"] = "2";
    start_with("Gdk/WindowScalingFactor 2\nGdk/UnscaledDPI 98304\n");
  }
};

TEST_P(ScaledDesktop, PagesAndRegionsUseTheDisplaysScale) {
  std::string e;
  EXPECT_EQ(eval_overlay("window.devicePixelRatio", &e).value_or(e), "2");
  EXPECT_EQ(eval_main("window.devicePixelRatio", &e).value_or(e), "2");
  start_region_selection();
  auto dims = eval_overlay("window.lumivane.invoke('snapshot_region_dims', {x: 10, y: 10, w: 100, h: 50})", &e);
  EXPECT_EQ(dims.value_or(e), "[200,100,2]");
  auto path = eval_overlay("window.lumivane.invoke('crop_snapshot_region', {x: 10, y: 10, w: 100, h: 50})", &e);
  ASSERT_TRUE(path) << e;
  EXPECT_EQ(run_command("identify -format '%wx%h' " + *path).out, "200x100");
}

// The pages' sans-serif is the desktop's interface font (as the toolkit's own windows use),
// and follows it when the desktop changes it.
class DesktopFont : public ManagedDesktop {
 protected:
  void SetUp() override { start_with("Gtk/FontName \"DejaVu Serif 11\"\n"); }
  void set_font(const std::string& name) { change_settings("Gtk/FontName \"" + name + "\"\n"); }
  // How wide one line is in the main page in `family` (a CSS family list), as it lays text out.
  std::string width(const std::string& family) {
    std::string e;
    return eval_main("(() => { const c = document.createElement('canvas').getContext('2d'); c.font = '20px " + family +
                         "'; return Math.round(c.measureText('Lumivane interface 0123').width * 100); })()",
                     &e)
        .value_or(e);
  }
};

TEST_F(DesktopFont, PagesSansSerifIsTheDesktopsInterfaceFont) {
  ASSERT_NE(width("\"DejaVu Serif\""), width("\"DejaVu Sans\"")) << "the two fonts must differ to tell them apart";
  EXPECT_EQ(width("sans-serif"), width("\"DejaVu Serif\""));
  set_font("DejaVu Sans Mono 11");
  EXPECT_TRUE(wait_until([&] { return width("sans-serif") == width("\"DejaVu Sans Mono\""); }, 10s))
      << width("sans-serif") << " against " << width("\"DejaVu Sans Mono\"");
  // A font this machine does not have leaves sans-serif to the system's own choice.
  set_font("No Such Font 11");
  const std::string system = run_command("fc-match -f '%{family[0]}' sans-serif").out;
  EXPECT_TRUE(wait_until([&] { return width("sans-serif") == width("\"" + system + "\""); }, 10s))
      << width("sans-serif") << " against " << system << " " << width("\"" + system + "\"");
}

// The scale follows the desktop's change while the program runs.
class RescaledDesktop : public ManagedDesktop {
 protected:
  void SetUp() override { start_with("Gdk/WindowScalingFactor 1\n"); }
};

TEST_F(RescaledDesktop, SnapshotRegionsFollowAScaleChange) {
  std::string e;
  start_region_selection();
  EXPECT_EQ(eval_overlay("window.lumivane.invoke('snapshot_region_dims', {x: 0, y: 0, w: 100, h: 50})", &e)
                .value_or(e),
            "[100,50,1]");
  eval_overlay("window.lumivane.invoke('cancel_capture').then(() => 1)");
  change_settings("Gdk/WindowScalingFactor 2\n");
  ASSERT_TRUE(wait_until([&] { return eval_main("window.devicePixelRatio") == "2"; }, 10s));
  start_region_selection();
  EXPECT_EQ(eval_overlay("window.lumivane.invoke('snapshot_region_dims', {x: 0, y: 0, w: 100, h: 50})", &e)
                .value_or(e),
            "[200,100,2]");
}

INSTANTIATE_TEST_SUITE_P(XSettingsAlone, ScaledDesktop, testing::Values(false));
INSTANTIATE_TEST_SUITE_P(XSettingsAndGdkScale, ScaledDesktop, testing::Values(true));

}  // namespace
}  // namespace lv::test
