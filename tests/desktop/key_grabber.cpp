// A plain X client for desktop tests that holds one key combination: it grabs argv[2]
// (a keysym name) with Control+Mod1 on the root window, with and without the lock
// modifiers, writes "ready" into argv[1] once the server has granted the grabs, and keeps
// them until it is killed. Each press it receives is replayed to the focused window, so
// typing the combination still reaches the window that has the keyboard.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <unistd.h>

namespace {
bool refused = false;
int on_error(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) refused = true;
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lv_key_grabber <ready-file> <keysym>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  XSetErrorHandler(on_error);
  KeyCode code = XKeysymToKeycode(d, XStringToKeysym(argv[2]));
  if (code == 0) return 1;
  const unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  for (unsigned l : locks)
    XGrabKey(d, code, ControlMask | Mod1Mask | l, DefaultRootWindow(d), False, GrabModeAsync, GrabModeSync);
  XSync(d, False);
  if (refused) return 3;
  if (FILE* f = std::fopen(argv[1], "w")) {
    std::fputs("ready\n", f);
    std::fclose(f);
  }
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == KeyPress) {
      XAllowEvents(d, ReplayKeyboard, ev.xkey.time);
      XFlush(d);
    }
  }
}
