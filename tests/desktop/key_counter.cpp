// A plain X client for desktop tests: one 400x300 window titled by argv[2] that writes the
// number of key presses it has received into the file argv[1] after each one.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lv_key_counter <count-file> <title>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  int screen = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 100, 100, 400, 300, 1,
                                 BlackPixel(d, screen), 0x3366cc);
  XStoreName(d, w, argv[2]);
  XSelectInput(d, w, KeyPressMask | ExposureMask);
  XMapWindow(d, w);
  auto write_count = [&](long n) {
    std::string tmp = std::string(argv[1]) + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
      std::fprintf(f, "%ld\n", n);
      std::fclose(f);
      std::rename(tmp.c_str(), argv[1]);
    }
  };
  long count = 0;
  write_count(0);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == KeyPress) write_count(++count);
  }
}
