// From a capture's trigger to its full-screen overlay on screen, as the X server reports it:
// the time until a window of the screen's size stands at (0, 0) (its map or configure
// event), until the first damage of that window (its first paint there), and until the first
// frame on screen that shows this capture's frozen screen. For the last one the bench keeps a
// window of its own beside, whose colour changes every 10 ms: a frame is this capture's when
// that window's picture in it is a colour the window had from the trigger on (darkened or not,
// by one factor); a frame with an older colour (the last capture's), none (black), or the live
// window is not. Each run's first frame on screen that is not this capture's is counted.
//   overlay_latency shortcut <runs>       XTest presses Ctrl+Alt+C, Esc ends each run
//   overlay_latency command <runs> <cmd>  runs <cmd> (e.g. "flameshot gui"), Esc ends each run
// Prints one line per run and the median, minimum and maximum of the figures (ms).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct X {
  Display* d = nullptr;
  int sw = 0, sh = 0;
  int damage_event = 0, damage_error = 0;
};

// The bench's own window, whose colour changes every 10 ms and never comes back.
struct Ticker {
  static constexpr int kX = 60, kY = 60, kW = 160, kH = 120;
  Window w = 0;
  std::uint32_t tick = 0;
  Clock::time_point last;
  std::vector<unsigned long> colours;  // by tick

  static unsigned long colour(std::uint32_t t) {
    std::uint32_t v = t * 2654435761u;
    v ^= v >> 15;
    v *= 2246822519u;
    v ^= v >> 13;
    auto c = [](std::uint32_t b) -> unsigned long { return 64 + b % 176; };
    return (c(v & 0xff) << 16) | (c((v >> 8) & 0xff) << 8) | c((v >> 16) & 0xff);
  }
  void start(X& x) {
    w = XCreateSimpleWindow(x.d, DefaultRootWindow(x.d), kX, kY, kW, kH, 0, 0, colour(0));
    XSizeHints hints{};
    hints.flags = PPosition | USPosition;
    hints.x = kX;
    hints.y = kY;
    XSetWMNormalHints(x.d, w, &hints);
    XStoreName(x.d, w, "overlay_latency ticker");
    XMapWindow(x.d, w);
    colours.push_back(colour(0));
    last = Clock::now();
    XSync(x.d, False);
  }
  // Steps the colour when 10 ms have passed.
  void step(X& x) {
    if (!w || Clock::now() - last < std::chrono::milliseconds(10)) return;
    last = Clock::now();
    colours.push_back(colour(++tick));
    XSetWindowBackground(x.d, w, colours.back());
    XClearWindow(x.d, w);
    XFlush(x.d);
  }
  // The tick whose colour, times one factor of 0.15..1, the pixel is; -1 when none.
  long tick_of(unsigned long p) const {
    const int pc[3] = {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
    for (long t = long(colours.size()) - 1; t >= 0; --t) {
      const unsigned long c = colours[std::size_t(t)];
      const int cc[3] = {int((c >> 16) & 0xff), int((c >> 8) & 0xff), int(c & 0xff)};
      double k = double(pc[0] * cc[0] + pc[1] * cc[1] + pc[2] * cc[2]) /
                 double(cc[0] * cc[0] + cc[1] * cc[1] + cc[2] * cc[2]);
      if (k < 0.15 || k > 1.02) continue;
      bool fits = true;
      for (int i = 0; i < 3; ++i) fits = fits && std::abs(pc[i] - k * cc[i]) <= 3.0;
      if (fits) return t;
    }
    return -1;
  }
};

enum class Frame {
  Ours,
  Older,
  Black,
  Live,
  Other
};

const char* frame_name(Frame f) {
  switch (f) {
    case Frame::Ours: return "this capture's";
    case Frame::Older: return "an older picture";
    case Frame::Black: return "black";
    case Frame::Live: return "the live screen";
    case Frame::Other: return "something else";
  }
  return "?";
}

// What the screen shows of the ticker now: this capture's frozen picture when it is one colour
// of the ticker from `from_tick` on, darkened by a factor below one or not (a frozen picture
// that is not darkened can only be told from the live window by its colour standing still).
Frame classify(X& x, const Ticker& t, std::uint32_t from_tick) {
  const int cx = Ticker::kX + Ticker::kW / 2 - 8, cy = Ticker::kY + Ticker::kH / 2 - 8;
  XImage* img = XGetImage(x.d, DefaultRootWindow(x.d), cx, cy, 16, 16, AllPlanes, ZPixmap);
  if (!img) return Frame::Other;
  const unsigned long p0 = XGetPixel(img, 0, 0);
  bool uniform = true;
  for (int j = 0; j < 16 && uniform; ++j)
    for (int i = 0; i < 16 && uniform; ++i) uniform = XGetPixel(img, i, j) == p0;
  XDestroyImage(img);
  if ((p0 & 0xffffff) == 0) return Frame::Black;
  if (!uniform) return Frame::Other;
  const long tick = t.tick_of(p0 & 0xffffff);
  if (tick < 0) return Frame::Other;
  if (std::uint32_t(tick) < from_tick) return Frame::Older;
  if ((p0 & 0xffffff) == t.colours[std::size_t(tick)] && std::uint32_t(tick) + 1 >= t.colours.size()) return Frame::Live;
  return Frame::Ours;
}

void key(X& x, KeySym sym, bool down) {
  XTestFakeKeyEvent(x.d, XKeysymToKeycode(x.d, sym), down, CurrentTime);
}

void press_shortcut(X& x) {
  key(x, XK_Control_L, true);
  key(x, XK_Alt_L, true);
  key(x, XK_c, true);
  key(x, XK_c, false);
  key(x, XK_Alt_L, false);
  key(x, XK_Control_L, false);
  XSync(x.d, False);
}

void press_escape(X& x) {
  key(x, XK_Escape, true);
  key(x, XK_Escape, false);
  XSync(x.d, False);
}

// A window covering the screen at (0, 0): the root's child as the server sees it now.
bool covers_screen(X& x, Window w) {
  XWindowAttributes a{};
  XSync(x.d, False);
  auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  bool ok = XGetWindowAttributes(x.d, w, &a) != 0;
  XSync(x.d, False);
  XSetErrorHandler(old);
  return ok && a.map_state == IsViewable && a.x == 0 && a.y == 0 && a.width >= x.sw && a.height >= x.sh;
}

std::vector<Window> children(X& x) {
  Window r = 0, p = 0, *kids = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(x.d, DefaultRootWindow(x.d), &r, &p, &kids, &n)) out.assign(kids, kids + n);
  if (kids) XFree(kids);
  return out;
}

bool any_covering(X& x) {
  for (Window w : children(x))
    if (covers_screen(x, w)) return true;
  return false;
}

struct Run {
  double shown = -1, painted = -1, correct = -1;
  Frame first = Frame::Other;
};

// Waits (from t0) for a root child to cover the screen, then for its first damage, and for
// the first frame that shows this capture's picture of the ticker.
Run measure(X& x, Ticker& ticker, Clock::time_point t0, std::uint32_t from_tick, std::chrono::milliseconds limit) {
  Run r;
  Window shown = 0;
  std::vector<Damage> damages;
  int fd = ConnectionNumber(x.d);
  auto look = [&] {
    Frame f = classify(x, ticker, from_tick);
    if (f == Frame::Ours && r.correct < 0) r.correct = ms(t0, Clock::now());
    return f;
  };
  while (ms(t0, Clock::now()) < limit.count()) {
    while (XPending(x.d)) {
      XEvent e;
      XNextEvent(x.d, &e);
      Window w = 0;
      if (e.type == MapNotify) w = e.xmap.window;
      if (e.type == ConfigureNotify) w = e.xconfigure.window;
      if (!shown && w && covers_screen(x, w)) {
        r.shown = ms(t0, Clock::now());
        r.first = look();
        shown = w;
        // Its first paint may be into it or a child window of it.
        std::vector<Window> targets{w};
        Window rr = 0, p = 0, *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(x.d, w, &rr, &p, &kids, &n)) targets.insert(targets.end(), kids, kids + n);
        if (kids) XFree(kids);
        auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        for (Window t : targets) {
          XWindowAttributes a{};
          if (XGetWindowAttributes(x.d, t, &a) && a.c_class == InputOutput)
            damages.push_back(XDamageCreate(x.d, t, XDamageReportRawRectangles));
        }
        XSync(x.d, False);
        XSetErrorHandler(old);
      }
      if (shown && e.type == x.damage_event + XDamageNotify) {
        if (r.painted < 0) r.painted = ms(t0, Clock::now());
        if (r.correct < 0) look();
      }
    }
    if (r.painted >= 0 && r.correct >= 0) break;
    if (!shown) ticker.step(x);  // frozen from the overlay on: what it covers no longer matters
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 2);
  }
  auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  for (Damage d : damages) XDamageDestroy(x.d, d);
  XSync(x.d, False);
  XSetErrorHandler(old);
  XEvent e;
  while (XPending(x.d)) XNextEvent(x.d, &e);
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void summary(const char* name, const std::vector<double>& v) {
  if (v.empty()) {
    std::printf("%s: no run finished\n", name);
    return;
  }
  std::printf("%s: median %.1f ms, min %.1f, max %.1f (%zu runs)\n", name, median(v),
              *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: overlay_latency shortcut|command <runs> [command]\n");
    return 2;
  }
  std::string mode = argv[1];
  int runs = std::atoi(argv[2]);
  std::string command = argc > 3 ? argv[3] : "";
  X x;
  x.d = XOpenDisplay(nullptr);
  if (!x.d) return 1;
  int ev = 0, er = 0, maj = 0, min = 0;
  if (!XTestQueryExtension(x.d, &ev, &er, &maj, &min) || !XDamageQueryExtension(x.d, &x.damage_event, &x.damage_error)) {
    std::fprintf(stderr, "XTest and DAMAGE are needed\n");
    return 1;
  }
  x.sw = DisplayWidth(x.d, DefaultScreen(x.d));
  x.sh = DisplayHeight(x.d, DefaultScreen(x.d));
  XSelectInput(x.d, DefaultRootWindow(x.d), SubstructureNotifyMask);
  Ticker ticker;
  ticker.start(x);
  std::vector<double> shown, painted, correct;
  int wrong_first = 0;
  for (int i = 0; i < runs; ++i) {
    // Start from a quiet screen: nothing of the last run left on it.
    for (int w = 0; w < 100 && any_covering(x); ++w) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (auto settle = Clock::now(); Clock::now() - settle < std::chrono::milliseconds(50);) {
      ticker.step(x);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XSync(x.d, False);
    XEvent e;
    while (XPending(x.d)) XNextEvent(x.d, &e);
    // The colour on screen at the trigger, and every later one, can be in this capture's picture.
    const std::uint32_t from_tick = ticker.tick;
    auto t0 = Clock::now();
    pid_t child = -1;
    if (mode == "shortcut") {
      press_shortcut(x);
    } else {
      child = fork();
      if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
    }
    Run r = measure(x, ticker, t0, from_tick, std::chrono::seconds(15));
    std::printf("run %d: shown %.1f ms, painted %.1f ms, this capture's picture %.1f ms; first frame: %s\n", i + 1,
                r.shown, r.painted, r.correct, frame_name(r.first));
    std::fflush(stdout);
    if (r.shown >= 0) shown.push_back(r.shown);
    if (r.painted >= 0) painted.push_back(r.painted);
    if (r.correct >= 0) correct.push_back(r.correct);
    if (r.shown >= 0 && r.first != Frame::Ours) ++wrong_first;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    press_escape(x);
    if (child > 0) {
      for (int w = 0; w < 100; ++w) {
        if (waitpid(child, nullptr, WNOHANG) == child) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  summary("shown (map/configure at 0,0)", shown);
  summary("first paint (damage)", painted);
  summary("first frame of this capture's picture", correct);
  std::printf("first frame on screen not this capture's picture: %d of %zu runs\n", wrong_first, shown.size());
  XCloseDisplay(x.d);
  return 0;
}
