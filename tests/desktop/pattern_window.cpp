// A plain X client for desktop tests: a window titled argv[1] at argv[2],argv[3] of argv[4] x
// argv[5] pixels that shows the pattern of pattern.h, pixel (0, 0) at its top left, as its
// background, so the X server itself paints it wherever it is uncovered.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "desktop/pattern.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: lv_pattern_window <title> <x> <y> <width> <height>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int screen = DefaultScreen(d);
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
  Visual* visual = DefaultVisual(d, screen);
  if (DefaultDepth(d, screen) != 24 || visual->red_mask != 0xff0000 || visual->blue_mask != 0xff) {
    std::fprintf(stderr, "lv_pattern_window: needs a 24-bit RGB screen\n");
    return 1;
  }
  Window win = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, unsigned(w), unsigned(h), 0, 0, 0);
  Pixmap pm = XCreatePixmap(d, win, unsigned(w), unsigned(h), 24);
  std::vector<char> bits(std::size_t(w) * std::size_t(h) * 4);
  XImage* img = XCreateImage(d, visual, 24, ZPixmap, 0, bits.data(), unsigned(w), unsigned(h), 32, 0);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const auto p = lv::test::pattern_at(i, j);
      XPutPixel(img, i, j, (unsigned long)(p[0]) << 16 | (unsigned long)(p[1]) << 8 | p[2]);
    }
  XPutImage(d, pm, DefaultGC(d, screen), img, 0, 0, 0, 0, unsigned(w), unsigned(h));
  img->data = nullptr;  // the vector owns the pixels
  XDestroyImage(img);
  XSetWindowBackgroundPixmap(d, win, pm);
  XStoreName(d, win, argv[1]);
  XSizeHints hints{};
  hints.flags = PPosition | USPosition | PMinSize | PMaxSize;
  hints.x = x;
  hints.y = y;
  hints.min_width = hints.max_width = w;
  hints.min_height = hints.max_height = h;
  XSetWMNormalHints(d, win, &hints);
  XMapRaised(d, win);
  XFlush(d);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
  }
}
