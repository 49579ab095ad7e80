// From a capture's trigger to its full-screen overlay on screen, as the X server reports it:
// the time until a window of the screen's size stands at (0, 0) (its map or configure
// event) and until the first damage of that window (its first paint there).
//   overlay_latency shortcut <runs>       XTest presses Ctrl+Alt+C, Esc ends each run
//   overlay_latency command <runs> <cmd>  runs <cmd> (e.g. "flameshot gui"), Esc ends each run
// Prints one line per run and the median, minimum and maximum of both figures (ms).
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
  double shown = -1, painted = -1;
};

// Waits (from t0) for a root child to cover the screen, then for its first damage.
Run measure(X& x, Clock::time_point t0, std::chrono::milliseconds limit) {
  Run r;
  Window shown = 0;
  std::vector<Damage> damages;
  int fd = ConnectionNumber(x.d);
  while (ms(t0, Clock::now()) < limit.count()) {
    while (XPending(x.d)) {
      XEvent e;
      XNextEvent(x.d, &e);
      Window w = 0;
      if (e.type == MapNotify) w = e.xmap.window;
      if (e.type == ConfigureNotify) w = e.xconfigure.window;
      if (!shown && w && covers_screen(x, w)) {
        r.shown = ms(t0, Clock::now());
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
      if (shown && e.type == x.damage_event + XDamageNotify && r.painted < 0) r.painted = ms(t0, Clock::now());
    }
    if (r.painted >= 0) break;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 5);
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
  std::vector<double> shown, painted;
  for (int i = 0; i < runs; ++i) {
    // Start from a quiet screen: nothing of the last run left on it.
    for (int w = 0; w < 100 && any_covering(x); ++w) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    XSync(x.d, False);
    XEvent e;
    while (XPending(x.d)) XNextEvent(x.d, &e);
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
    Run r = measure(x, t0, std::chrono::seconds(15));
    std::printf("run %d: shown %.1f ms, painted %.1f ms\n", i + 1, r.shown, r.painted);
    std::fflush(stdout);
    if (r.shown >= 0) shown.push_back(r.shown);
    if (r.painted >= 0) painted.push_back(r.painted);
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
  XCloseDisplay(x.d);
  return 0;
}
