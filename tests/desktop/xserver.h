#pragma once
// What the X server itself says about windows, focus and pixels, for desktop tests: asked
// on a connection of the test's own, never through the program.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lv::test {

// RGB triples of a rectangle of `d`'s root window, as the screen shows it now (empty when
// the rectangle is not on the screen).
inline std::vector<std::uint8_t> root_rgb_of(Display* d, int x, int y, int w, int h) {
  std::vector<std::uint8_t> out;
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!img) return out;
  out.reserve(std::size_t(w) * h * 3);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      unsigned long p = XGetPixel(img, i, j);
      out.push_back(std::uint8_t(p >> 16));
      out.push_back(std::uint8_t(p >> 8));
      out.push_back(std::uint8_t(p));
    }
  XDestroyImage(img);
  return out;
}

// "r,g,b" of the first pixel, for failure messages.
inline std::string describe_rgb(const std::vector<std::uint8_t>& rgb) {
  if (rgb.size() < 3) return "(none)";
  return std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
}

class XServer {
 public:
  struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;  // root coordinates of the window's inside
    bool mapped = false, override_redirect = false;
  };

  XServer() : d_(XOpenDisplay(nullptr)) {}
  ~XServer() {
    if (d_) XCloseDisplay(d_);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool ok() const { return d_ != nullptr; }
  Window root() const { return DefaultRootWindow(d_); }

  Window focus() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(d_, &w, &revert);
    return w;
  }

  std::optional<Geometry> geometry(Window w) {
    XWindowAttributes a{};
    Geometry g;
    Window child = 0;
    // Both trapped: the window may go between the two questions.
    if (!trapped([&] {
          return XGetWindowAttributes(d_, w, &a) != 0 && XTranslateCoordinates(d_, w, root(), 0, 0, &g.x, &g.y, &child) != 0;
        }))
      return std::nullopt;
    g.w = a.width;
    g.h = a.height;
    g.mapped = a.map_state == IsViewable;
    g.override_redirect = a.override_redirect;
    return g;
  }

  // The root's children, bottom to top.
  std::vector<Window> children() {
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(d_, root(), &r, &parent, &kids, &n)) out.assign(kids, kids + n);
    if (kids) XFree(kids);
    return out;
  }

  // Mapped override-redirect windows (menus, popups, our overlays and flash).
  std::vector<Window> mapped_popups() {
    std::vector<Window> out;
    for (Window w : children())
      if (auto g = geometry(w); g && g->mapped && g->override_redirect) out.push_back(w);
    return out;
  }

  // Our toast window on screen: the topmost small override-redirect window there (a toast
  // waits off screen until its page has painted).
  std::optional<Geometry> toast() {
    std::optional<Geometry> best;
    for (Window w : mapped_popups()) {
      auto g = geometry(w);
      if (!g || g->w > 700 || g->h > 300 || g->x < 0 || g->y < 0) continue;
      best = g;
    }
    return best;
  }

  // `w` is `top` or inside it (a toolkit may focus a child of its toplevel).
  bool within(Window w, Window top) {
    for (int depth = 0; w && depth < 16; ++depth) {
      if (w == top) return true;
      Window r = 0, parent = 0, *kids = nullptr;
      unsigned n = 0;
      if (!trapped([&] { return XQueryTree(d_, w, &r, &parent, &kids, &n) != 0; })) return false;
      if (kids) XFree(kids);
      if (parent == r) return false;
      w = parent;
    }
    return false;
  }

  std::vector<Window> window_list(const char* atom_name) {
    std::vector<Window> out;
    Atom atom = XInternAtom(d_, atom_name, False), type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, root(), atom, 0, 4096, False, XA_WINDOW, &type, &format, &n, &after,
                           &data) == Success &&
        data && format == 32) {
      auto* ids = reinterpret_cast<unsigned long*>(data);
      out.assign(ids, ids + n);
    }
    if (data) XFree(data);
    return out;
  }
  // Managed client windows, bottom to top.
  std::vector<Window> stacking() { return window_list("_NET_CLIENT_LIST_STACKING"); }

  std::string name(Window w) {
    Atom utf8 = XInternAtom(d_, "UTF8_STRING", False), type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    trapped([&] {
      if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 1024, False, utf8, &type,
                             &format, &n, &after, &data) == Success &&
          data)
        out.assign(reinterpret_cast<char*>(data), n);
      return true;
    });
    if (data) XFree(data);
    if (out.empty()) {
      char* s = nullptr;
      if (trapped([&] { return XFetchName(d_, w, &s) != 0; }) && s) out = s;
      if (s) XFree(s);
    }
    return out;
  }

  std::optional<Window> client_named(const std::string& n) {
    for (Window w : window_list("_NET_CLIENT_LIST"))
      if (name(w) == n) return w;
    return std::nullopt;
  }

  // The capture overlay: the override-redirect window of the screen's full size that has no
  // shape (the recording frame, as large, always has one).
  std::optional<Window> overlay() {
    int sw = DisplayWidth(d_, DefaultScreen(d_)), sh = DisplayHeight(d_, DefaultScreen(d_));
    for (Window w : children())
      if (auto g = geometry(w); g && g->mapped && g->override_redirect && g->w == sw && g->h == sh && !shaped(w))
        return w;
    return std::nullopt;
  }
  // The recording frame: the shaped override-redirect window of the screen's full size.
  std::optional<Window> frame() {
    int sw = DisplayWidth(d_, DefaultScreen(d_)), sh = DisplayHeight(d_, DefaultScreen(d_));
    for (Window w : children())
      if (auto g = geometry(w); g && g->mapped && g->override_redirect && g->w == sw && g->h == sh && shaped(w))
        return w;
    return std::nullopt;
  }
  // Whether the window has a bounding shape of its own.
  bool shaped(Window w) {
    Bool b = False, c = False;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned bw = 0, bh = 0, cw = 0, ch = 0;
    return trapped([&] { return XShapeQueryExtents(d_, w, &b, &x, &y, &bw, &bh, &c, &cx, &cy, &cw, &ch) != 0; }) && b;
  }
  // The rectangles of one of the window's shapes (ShapeBounding or ShapeInput).
  std::vector<XRectangle> shape(Window w, int kind) {
    std::vector<XRectangle> out;
    int n = 0, order = 0;
    XRectangle* r = nullptr;
    trapped([&] { return (r = XShapeGetRectangles(d_, w, kind, &n, &order)) != nullptr || n == 0; });
    if (r) {
      out.assign(r, r + n);
      XFree(r);
    }
    return out;
  }
  // The top-level window that takes the pointer at a root point (input shapes count).
  Window window_at(int x, int y) {
    XWarpPointer(d_, 0, root(), 0, 0, 0, 0, x, y);
    XSync(d_, False);
    Window r = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d_, root(), &r, &child, &rx, &ry, &wx, &wy, &mask);
    return child;
  }
  // Whether some client owns the selection named `name` (a manager such as _XSETTINGS_S0).
  bool selection_owned(const char* name) { return XGetSelectionOwner(d_, XInternAtom(d_, name, False)) != None; }
  bool overlay_on_screen() {
    auto o = overlay();
    auto g = o ? geometry(*o) : std::nullopt;
    return g && g->x == 0 && g->y == 0;
  }

  // RGB triples of a root rectangle, as the screen shows it now.
  std::vector<std::uint8_t> root_rgb(int x, int y, int w, int h) { return root_rgb_of(d_, x, y, w, h); }

 private:
  template <class F>
  bool trapped(F f) {
    XSync(d_, False);
    auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    bool ok = f();
    XSync(d_, False);
    XSetErrorHandler(old);
    return ok;
  }

  Display* d_;
};

// Share of pixels (0..1) that differ by more than `tolerance` in any channel.
inline double differing_share(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                              int tolerance = 24) {
  if (a.size() != b.size() || a.empty()) return 1.0;
  std::size_t n = a.size() / 3, diff = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(a[i * 3 + c]) - int(b[i * 3 + c])) > tolerance) {
        ++diff;
        break;
      }
  return double(diff) / double(n);
}

}  // namespace lv::test
