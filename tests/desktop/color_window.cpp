// A plain X client for desktop tests: a window titled argv[1] at argv[2],argv[3] of
// argv[4] x argv[5] pixels whose colour steps through red, green and blue every 100 ms, so
// that a recording of it has something moving.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: lv_color_window <title> <x> <y> <width> <height>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  int screen = DefaultScreen(d);
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const unsigned w = unsigned(std::atoi(argv[4])), h = unsigned(std::atoi(argv[5]));
  Window win = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, w, h, 0, BlackPixel(d, screen), 0xff0000);
  XStoreName(d, win, argv[1]);
  XSizeHints hints{};
  hints.flags = PPosition | USPosition;
  hints.x = x;
  hints.y = y;
  XSetWMNormalHints(d, win, &hints);
  XMapWindow(d, win);
  const unsigned long colours[] = {0xff0000, 0x00ff00, 0x0000ff};
  for (unsigned i = 0;; ++i) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
    XSetWindowBackground(d, win, colours[i % 3]);
    XClearWindow(d, win);
    XFlush(d);
    usleep(100'000);
  }
}
