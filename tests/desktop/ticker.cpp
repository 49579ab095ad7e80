// A plain X client for desktop tests: a window titled argv[1] at argv[2],argv[3] of argv[4] x
// argv[5] pixels whose colour changes every 10 ms and never comes back within minutes, so that
// a picture of the screen tells which moment it shows.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Each channel 48..239 from a hash of the tick: two ticks apart are told apart even under a
// 60 % dim, and a channel never reads as black.
unsigned long colour(std::uint32_t tick) {
  std::uint32_t v = tick * 2654435761u;
  v ^= v >> 15;
  v *= 2246822519u;
  v ^= v >> 13;
  auto channel = [](std::uint32_t b) -> unsigned long { return 48 + b % 192; };
  return (channel(v & 0xff) << 16) | (channel((v >> 8) & 0xff) << 8) | channel((v >> 16) & 0xff);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: lv_ticker <title> <x> <y> <width> <height>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  int screen = DefaultScreen(d);
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const unsigned w = unsigned(std::atoi(argv[4])), h = unsigned(std::atoi(argv[5]));
  Window win = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, w, h, 0, BlackPixel(d, screen),
                                   colour(0));
  XStoreName(d, win, argv[1]);
  XSizeHints hints{};
  hints.flags = PPosition | USPosition;
  hints.x = x;
  hints.y = y;
  XSetWMNormalHints(d, win, &hints);
  XMapWindow(d, win);
  for (unsigned i = 1;; ++i) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
    XSetWindowBackground(d, win, colour(i));
    XClearWindow(d, win);
    XFlush(d);
    usleep(10'000);
  }
}
