// A plain X client for desktop tests: a window titled argv[1] showing the synthetic
// document of the scrolling-capture tests, 30 rows down per wheel notch (button 5), 100 per
// Page Down. It writes its scroll offset to argv[2] after each change.
// Our headers first: Xlib defines Status as a macro.
#include "support/scroll_document.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Events move one shared offset: set_offset clamps it and writes it to the file, then draw renders
// the view at that offset. The file is therefore updated before the window's pixels are. The event
// loop has no exit of its own, so the client runs until it is killed or loses the X server.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: lv_scroll_doc_client <title> <offset-file> <doc-rows>\n");
    return 2;
  }
  lv::testing::DocSpec spec;
  spec.doc_rows = std::atoi(argv[3]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  int screen = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 200, 150, unsigned(spec.width), unsigned(spec.view_height), 0,
                                 BlackPixel(d, screen), WhitePixel(d, screen));
  XStoreName(d, w, argv[1]);
  XSizeHints hints{};
  // Equal minimum and maximum sizes ask the window manager to keep the window at exactly the size
  // draw paints.
  hints.flags = PMinSize | PMaxSize;
  hints.min_width = hints.max_width = spec.width;
  hints.min_height = hints.max_height = spec.view_height;
  XSetWMNormalHints(d, w, &hints);
  XSelectInput(d, w, ExposureMask | ButtonPressMask | KeyPressMask);
  XMapWindow(d, w);
  GC gc = XCreateGC(d, w, 0, nullptr);
  // Outside the clamped range, so the first set_offset(0) counts as a change and writes the file.
  int offset = -1;
  auto set_offset = [&](int o) {
    o = std::max(0, std::min(o, spec.max_offset()));
    if (o == offset) return;
    offset = o;
    // Written beside the target and renamed over it, so a reader polling the file never sees it
    // half written.
    std::string tmp = std::string(argv[2]) + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
      std::fprintf(f, "%d\n", offset);
      std::fclose(f);
      std::rename(tmp.c_str(), argv[2]);
    }
  };
  auto draw = [&] {
    auto frame = lv::testing::doc_frame(spec, offset);
    // RGBA becomes BGRX, the byte order of a little-endian 32-bit visual with red in the high
    // colour byte; the fourth byte stays 0 as padding.
    std::string bgrx(frame.rgba.size(), '\0');
    for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
      bgrx[i] = char(frame.rgba[i + 2]);
      bgrx[i + 1] = char(frame.rgba[i + 1]);
      bgrx[i + 2] = char(frame.rgba[i]);
    }
    XImage* img = XCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, 0, bgrx.data(),
                               unsigned(spec.width), unsigned(spec.view_height), 32, spec.width * 4);
    XPutImage(d, w, gc, img, 0, 0, 0, 0, unsigned(spec.width), unsigned(spec.view_height));
    // XDestroyImage would free the pixels, which bgrx owns.
    img->data = nullptr;
    XDestroyImage(img);
    XFlush(d);
  };
  set_offset(0);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    int before = offset;
    if (e.type == ButtonPress && e.xbutton.button == Button5) set_offset(offset + 30);
    else if (e.type == ButtonPress && e.xbutton.button == Button4) set_offset(offset - 30);
    else if (e.type == KeyPress && XLookupKeysym(&e.xkey, 0) == XK_Next) set_offset(offset + 100);
    // An Expose count above 0 means more follow, so only the last one repaints. A notch at either
    // end leaves the offset unchanged and draws nothing.
    if (e.type == Expose ? e.xexpose.count == 0 : offset != before) draw();
  }
}
