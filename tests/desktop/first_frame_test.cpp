// The first frame a user sees of our windows, as the X server shows it at the moment the
// window comes on screen: the capture overlay over a screen that changes every 10 ms, cold and
// after a finished capture; the pre-built overlay's bar after a language change; a new toast;
// what the pre-built overlay costs before its first capture.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/road.h"
// The X headers last: their macros (None, Bool, ...) would clash with the test framework's names.
#include "desktop/xserver.h"
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

namespace lv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Rgb = std::vector<std::uint8_t>;

// A connection of the test's own that sees windows come and go on the root and grabs the
// root's picture the moment one of them arrives where it waits for it.
class Watch {
 public:
  Watch() : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    int ev = 0, er = 0, maj = 0, min = 0;
    ok_ = XTestQueryExtension(d_, &ev, &er, &maj, &min) && XDamageQueryExtension(d_, &damage_event_, &er);
    sw_ = DisplayWidth(d_, DefaultScreen(d_));
    sh_ = DisplayHeight(d_, DefaultScreen(d_));
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
    XSync(d_, False);
  }
  ~Watch() {
    if (d_) XCloseDisplay(d_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  bool ok() const { return d_ && ok_; }
  int width() const { return sw_; }
  int height() const { return sh_; }

  // Forgets what came before.
  void drain() {
    XSync(d_, False);
    XEvent e;
    while (XPending(d_)) XNextEvent(d_, &e);
  }

  // Ctrl+Alt+C as the keyboard gives it, sent on this connection.
  void press_capture_shortcut() {
    for (KeySym k : {XK_Control_L, XK_Alt_L, XK_c}) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), True, CurrentTime);
    for (KeySym k : {XK_c, XK_Alt_L, XK_Control_L}) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, k), False, CurrentTime);
    XSync(d_, False);
  }

  struct Arrival {
    Window window = 0;
    int x = 0, y = 0, w = 0, h = 0;
    Rgb picture;  // the root's rectangle of the window, grabbed as soon as it arrived
  };
  // Waits for a window of our program (override-redirect) to be on screen at `want` (a map
  // or a move there), then grabs that rectangle of the root.
  std::optional<Arrival> wait_arrival(const std::function<bool(const Arrival&)>& want, std::chrono::milliseconds limit) {
    if (damage_) {  // its window may be gone, and the damage with it
      XSync(d_, False);
      auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
      XDamageDestroy(d_, std::exchange(damage_, 0));
      XSync(d_, False);
      XSetErrorHandler(old);
    }
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        Arrival a;
        if (e.type == ConfigureNotify && e.xconfigure.override_redirect) {
          a = {e.xconfigure.window, e.xconfigure.x, e.xconfigure.y, e.xconfigure.width, e.xconfigure.height, {}};
        } else if (e.type == MapNotify && e.xmap.override_redirect) {
          XWindowAttributes at{};
          if (!XGetWindowAttributes(d_, e.xmap.window, &at)) continue;
          a = {e.xmap.window, at.x, at.y, at.width, at.height, {}};
        } else {
          continue;
        }
        if (!want(a) || !viewable(a.window)) continue;
        // Its paints from here on are seen (follow_paints), the grab's time included.
        damage_ = XDamageCreate(d_, a.window, XDamageReportNonEmpty);
        a.picture = grab(a.x, a.y, a.w, a.h);
        return a;
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, 20);
    }
    return std::nullopt;
  }

  // Each time the window that arrived last draws into itself, `seen` gets the root's
  // rectangle then; until `done` holds (asked between batches of events) or the limit passes.
  bool follow_paints(int x, int y, int width, int height, const std::function<void(const Rgb&)>& seen,
                     const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const Damage damage = std::exchange(damage_, 0);
    if (!damage) return false;
    bool finished = false;
    const auto end = Clock::now() + limit;
    while (!finished && Clock::now() < end) {
      bool drawn = false;
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == damage_event_ + XDamageNotify && reinterpret_cast<XDamageNotifyEvent&>(e).damage == damage) drawn = true;
      }
      if (drawn) {
        XDamageSubtract(d_, damage, None, None);
        seen(grab(x, y, width, height));
        continue;
      }
      finished = done();
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      if (!finished) poll(&p, 1, 20);
    }
    XDamageDestroy(d_, damage);
    XSync(d_, False);
    return finished;
  }

  Rgb grab(int x, int y, int w, int h) { return root_rgb_of(d_, x, y, w, h); }

 private:
  bool viewable(Window w) {
    XWindowAttributes at{};
    return XGetWindowAttributes(d_, w, &at) && at.map_state == IsViewable;
  }

  Display* d_;
  bool ok_ = false;
  int sw_ = 0, sh_ = 0;
  int damage_event_ = 0;
  Damage damage_ = 0;
};

// A pixel of the screen under the page's dim of 60 % black (the mask colour #0009).
inline std::uint8_t dimmed(std::uint8_t v) { return std::uint8_t((int(v) * 102 + 127) / 255); }

struct Likeness {
  double dimmed = 0;            // share of pixels that are the snapshot's, dimmed once
  double dimmed_or_bright = 0;  // ... or the snapshot's as it is (an outlined element)
  std::size_t first_other = 0;  // index of the first pixel that is neither
};
Likeness likeness(const Rgb& shown, const Rgb& snap, int tolerance = 4) {
  Likeness l;
  if (shown.size() != snap.size() || snap.empty()) return l;
  std::size_t n = snap.size() / 3, dim = 0, either = 0;
  l.first_other = n;
  for (std::size_t i = 0; i < n; ++i) {
    bool d = true, b = true;
    for (int c = 0; c < 3; ++c) {
      int s = snap[i * 3 + c], v = shown[i * 3 + c];
      d = d && std::abs(v - dimmed(std::uint8_t(s))) <= tolerance;
      b = b && std::abs(v - s) <= tolerance;
    }
    dim += d;
    either += d || b;
    if (!d && !b && l.first_other == n) l.first_other = i;
  }
  l.dimmed = double(dim) / double(n);
  l.dimmed_or_bright = double(either) / double(n);
  return l;
}

std::string pixel(const Rgb& p, std::size_t i) {
  if (i * 3 + 2 >= p.size()) return "-";
  return std::to_string(p[i * 3]) + "," + std::to_string(p[i * 3 + 1]) + "," + std::to_string(p[i * 3 + 2]);
}

// Cuts a rectangle out of a picture of the given width.
Rgb cut(const Rgb& p, int width, int x, int y, int w, int h) {
  Rgb out;
  for (int j = y; j < y + h; ++j)
    out.insert(out.end(), p.begin() + (std::ptrdiff_t(j) * width + x) * 3, p.begin() + (std::ptrdiff_t(j) * width + x + w) * 3);
  return out;
}

class FirstFrame : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(x_.ok());
    ASSERT_TRUE(watch_.ok()) << "XTest and DAMAGE are needed";
  }

  // This capture's snapshot of a rectangle, as the program holds it.
  Rgb snapshot(int x, int y, int w, int h) {
    std::string e;
    auto path = eval_overlay("window.lumivane.invoke('crop_snapshot_region', {x: " + std::to_string(x) + ", y: " +
                                 std::to_string(y) + ", w: " + std::to_string(w) + ", h: " + std::to_string(h) + "})",
                             &e);
    EXPECT_TRUE(path) << e;
    if (!path || path->size() < 2) return {};
    auto r = run_command("convert '" + path->substr(1, path->size() - 2) + "' -depth 8 rgb:-");
    return Rgb(r.out.begin(), r.out.end());
  }
  bool revealed_with_keyboard() {
    return wait_until(
        [&] {
          auto o = x_.overlay();
          return x_.overlay_on_screen() && o && x_.focus() == *o;
        },
        15s);
  }
  // Drags a region as a user does; in the hybrid mode the in-place bar follows.
  void drag(int x0, int y0, int x1, int y1) {
    run_command("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1 mousemove " +
                std::to_string((x0 + x1) / 2) + " " + std::to_string((y0 + y1) / 2) + " mousemove " + std::to_string(x1) +
                " " + std::to_string(y1) + " mouseup 1");
  }
  bool bar_shown() {
    return wait_until([&] { return eval_overlay("document.querySelector('.ib-copy') !== null") == "true"; }, 10s);
  }

  XServer x_;
  Watch watch_;
};

bool covers_screen(const Watch& w, const Watch::Arrival& a) {
  return a.x == 0 && a.y == 0 && a.w == w.width() && a.h == w.height();
}

// Two captures in a row over a window whose colour changes every 10 ms: the first one right
// after start, finished with a drag and Ctrl+C (its selection and in-place bar on screen), the
// second one as soon as the copy's toast is on screen. Each time, the picture on screen at the
// moment the overlay arrives, at its first paint there, and once the page has painted the
// snapshot itself, is this capture's snapshot under the page's dim, once: nothing of the
// earlier capture, no toast, no black or darker frame.
TEST_F(FirstFrame, EachCaptureShowsItsOwnSnapshotDimmedOnceFromItsFirstFrame) {
  set_setting("edit_mode", "\"hybrid\"");
  const int tx = 300, ty = 200, tw = 320, th = 240;
  Process ticker({LV_TICKER, "lv-ticker", std::to_string(tx), std::to_string(ty), std::to_string(tw), std::to_string(th)});
  ASSERT_TRUE(wait_until([&] { return x_.client_named("lv-ticker").has_value(); }, 10s));
  // The pointer away from every window: no element is outlined at first.
  run_command("xdotool mousemove 1900 1060");
  const int W = watch_.width(), H = watch_.height();
  // Inside the ticker, clear of the window manager's frame.
  const int ix = tx + 20, iy = ty + 20, iw = tw - 40, ih = th - 40;
  Rgb before_ticker;
  for (const char* which : {"first (cold)", "second (after a finished capture)"}) {
    SCOPED_TRACE(which);
    watch_.drain();
    watch_.press_capture_shortcut();
    auto shown = watch_.wait_arrival([&](const Watch::Arrival& a) { return covers_screen(watch_, a); }, 15s);
    ASSERT_TRUE(shown) << "the overlay did not come on screen";
    // Every paint after that, until the page has painted the snapshot itself and shows it.
    std::vector<Rgb> paints;
    auto page_shows_snapshot = [&] {
      return eval_overlay(
                 "getComputedStyle(document.querySelector('.overlay-root')).backgroundImage.includes('url(') && "
                 "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))") == "true";
    };
    ASSERT_TRUE(watch_.follow_paints(
        0, 0, W, H, [&](const Rgb& p) { paints.push_back(p); },
        page_shows_snapshot, 15s))
        << "the page never showed the snapshot";
    ASSERT_TRUE(revealed_with_keyboard());
    paints.push_back(x_.root_rgb(0, 0, W, H));
    const Rgb snap = snapshot(0, 0, W, H);
    ASSERT_EQ(snap.size(), std::size_t(W) * H * 3);
    const Rgb ticker_now = cut(snap, W, ix, iy, iw, ih);
    auto lit = std::count_if(ticker_now.begin(), ticker_now.end(), [](std::uint8_t v) { return v >= 40; });
    ASSERT_GT(lit, std::ptrdiff_t(ticker_now.size() * 9 / 10)) << "the snapshot holds no ticker";
    if (!before_ticker.empty()) {
      // The ticker changed between the captures: a frame of the first one is told apart.
      ASSERT_LT(likeness(ticker_now, before_ticker).dimmed_or_bright, 0.5) << "the ticker did not change";
      EXPECT_LT(likeness(cut(shown->picture, W, ix, iy, iw, ih), before_ticker).dimmed_or_bright, 0.5)
          << "the first frame shows the earlier capture's ticker";
    }

    // On arrival the window shows what it was given for this reveal alone.
    auto at_arrival = likeness(shown->picture, snap);
    EXPECT_GT(at_arrival.dimmed, 0.999) << "on arrival: shown " << pixel(shown->picture, at_arrival.first_other)
                                        << " snapshot " << pixel(snap, at_arrival.first_other) << " at pixel "
                                        << at_arrival.first_other;
    // Later paints: the same, or the page's own frame (the element under the pointer bright,
    // with its outline, size label and hint over it); never a darker, black or earlier picture.
    for (std::size_t i = 0; i < paints.size(); ++i) {
      SCOPED_TRACE("paint " + std::to_string(i + 1) + " of " + std::to_string(paints.size()));
      auto l = likeness(paints[i], snap);
      EXPECT_GT(l.dimmed_or_bright, 0.95) << "shown " << pixel(paints[i], l.first_other) << " snapshot "
                                          << pixel(snap, l.first_other) << " at pixel " << l.first_other;
      EXPECT_GT(likeness(cut(paints[i], W, ix, iy, iw, ih), ticker_now).dimmed_or_bright, 0.9) << "the ticker";
    }

    // Finished as a user does: a drag over the ticker, then Ctrl+C in the in-place bar.
    before_ticker = ticker_now;
    drag(250, 150, 700, 520);
    ASSERT_TRUE(bar_shown()) << "no in-place bar";
    run_command("xdotool key ctrl+c");
    ASSERT_TRUE(wait_until([&] { return !x_.overlay_on_screen(); }, 10s)) << "Ctrl+C did not finish the capture";
    // The user sees the copy's toast, then takes the next capture: a toast on screen is kept
    // out of the next snapshot and off the overlay.
    ASSERT_TRUE(wait_until([&] { return x_.toast().has_value(); }, 15s)) << "no toast of the copy";
    run_command("xdotool mousemove 1900 1060");
  }
}

// The System V shared memory the process has touched (the toolkit's upload buffers for
// pictures put on the display server), in bytes.
std::size_t shared_picture_memory(int pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/smaps").c_str(), "r");
  if (!f) return 0;
  std::size_t kb = 0;
  bool sysv = false;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    std::string l = line;
    if (l.rfind("Rss:", 0) == 0) {
      if (sysv) kb += std::strtoull(l.c_str() + 4, nullptr, 10);
    } else if (l.find('-') < l.find(' ')) {  // a mapping's header: "start-end perms ... name"
      sysv = l.find("/SYSV") != std::string::npos;
    }
  }
  std::fclose(f);
  return kb * 1024;
}

// The overlay built ahead waits off screen with its page rendered, yet no screen-sized picture
// of it has gone to the display server for no one to see: the program does not carry that
// upload buffer from its start. Its first capture still shows the snapshot at once.
TEST_F(FirstFrame, ThePrebuiltOverlayPutsNoPictureOnTheDisplayBeforeItsFirstCapture) {
  const char* frames = "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))";
  ASSERT_EQ(eval_overlay(frames), "true");
  ASSERT_EQ(eval_main(frames), "true");
  const std::size_t screen = std::size_t(watch_.width()) * watch_.height() * 4;
  EXPECT_LT(shared_picture_memory(app_->pid()), screen);
  watch_.press_capture_shortcut();
  ASSERT_TRUE(revealed_with_keyboard());
  ASSERT_TRUE(wait_until(
      [&] {
        return eval_overlay("getComputedStyle(document.querySelector('.overlay-root')).backgroundImage.includes('url(')") == "true";
      },
      10s))
      << "the page never showed the snapshot";
  run_command("xdotool key Escape");
  ASSERT_TRUE(wait_until([&] { return !x_.overlay_on_screen(); }, 10s)) << "Esc did not end the capture";
}

// The overlay is built ahead and waits off screen; a language change while the program runs
// reaches it at once, both ways.
TEST_F(FirstFrame, ThePrebuiltOverlaysBarFollowsALanguageChange) {
  set_setting("edit_mode", "\"hybrid\"");
  struct Case {
    const char* language;
    std::vector<std::string> shown, not_shown;
  };
  const std::vector<Case> cases = {
      {"ko", {"텍스트 추출", "복사", "저장"}, {"Extract text", "Copy", "Save"}},
      {"en", {"Extract text", "Copy", "Save"}, {"텍스트 추출", "복사", "저장"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    set_setting("language", std::string("\"") + c.language + "\"");
    run_command("xdotool key ctrl+alt+c");
    ASSERT_TRUE(revealed_with_keyboard());
    drag(400, 300, 900, 650);
    ASSERT_TRUE(bar_shown()) << "no in-place bar";
    auto text = eval_overlay("[...document.querySelectorAll('.ib-btn.ib-text')].map(b => b.textContent).join(' / ')");
    ASSERT_TRUE(text);
    for (const auto& t : c.shown) EXPECT_NE(text->find(t), std::string::npos) << *text;
    for (const auto& t : c.not_shown) EXPECT_EQ(text->find(t), std::string::npos) << *text;
    run_command("xdotool key Escape");
    ASSERT_TRUE(wait_until([&] { return !x_.overlay_on_screen(); }, 10s)) << "Esc did not end the capture";
  }
}

// A new toast, the moment it comes on screen: its box with its text, not an empty black box.
TEST_F(FirstFrame, AToastShowsItsTextFromItsFirstFrame) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first toast" : "a toast after the first one closed");
    watch_.drain();
    std::string e;
    ASSERT_EQ(eval_main("window.lumivane.invoke('copy_text_to_clipboard', {text: 'hello'}).then(() => 'ok')", &e).value_or(e),
              "\"ok\"");
    // 170 x 48 at the bottom right of the 1920 x 1080 screen.
    auto toast = watch_.wait_arrival(
        [](const Watch::Arrival& a) {
          return a.w == 170 && a.h == 48 && a.x >= 0 && a.y >= 0 && a.x + a.w <= 1920 && a.y + a.h <= 1080;
        },
        15s);
    ASSERT_TRUE(toast) << "no toast came on screen";
    // White text on the dark box: the text's pixels are bright, the box's dark but not black.
    auto text_pixels = [](const Rgb& p) {
      std::size_t n = 0;
      for (std::size_t i = 0; i + 2 < p.size(); i += 3) n += p[i] > 160 && p[i + 1] > 160 && p[i + 2] > 160;
      return n;
    };
    auto box_pixels = [](const Rgb& p) {
      std::size_t n = 0;
      for (std::size_t i = 0; i + 2 < p.size(); i += 3)
        n += p[i] >= 16 && p[i] <= 48 && std::abs(int(p[i]) - int(p[i + 1])) <= 4 && std::abs(int(p[i]) - int(p[i + 2])) <= 4;
      return n;
    };
    const std::size_t all = std::size_t(toast->w) * toast->h;
    EXPECT_GT(text_pixels(toast->picture), 30u) << "no text on arrival";
    EXPECT_GT(box_pixels(toast->picture), all / 2) << "no box on arrival";
    // It closes itself; the next one is a new window.
    ASSERT_TRUE(wait_until([&] { return !drive(port_, "mode=toast", "1").has_value(); }, 15s));
  }
}

}  // namespace
}  // namespace lv::test
