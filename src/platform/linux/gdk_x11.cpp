#include "platform/linux/gdk_x11.h"

#include "core/panic.h"
#include "platform/linux/x_connection.h"
#include "platform/linux/x_props.h"
#include "platform/linux/x_reply.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace lv::platform::gdk_x11 {

Trap::Trap(GdkDisplay* d) : d_(d && GDK_IS_X11_DISPLAY(d) ? d : nullptr) {
  if (d_) gdk_x11_display_error_trap_push(d_);
}

Trap::~Trap() {
  if (d_) gdk_x11_display_error_trap_pop_ignored(d_);
}

int Trap::pop() {
  if (!d_) return 0;
  const int e = gdk_x11_display_error_trap_pop(d_);
  d_ = nullptr;
  return e;
}

bool is_x11(GdkDisplay* d) { return d && GDK_IS_X11_DISPLAY(d); }
bool is_x11(GdkWindow* g) { return g && GDK_IS_X11_WINDOW(g); }

unsigned long xid(GdkWindow* g) { return is_x11(g) ? gdk_x11_window_get_xid(g) : 0; }

void* native_display(GdkWindow* g) {
  return is_x11(g) ? static_cast<void*>(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(g))) : nullptr;
}

guint32 server_time(GdkWindow* g) { return is_x11(g) ? gdk_x11_get_server_time(g) : GDK_CURRENT_TIME; }

std::shared_ptr<x::Connection> connection(GdkDisplay* d) {
  // GDK's display lives as long as the program: its connection is taken once.
  static GdkDisplay* of = nullptr;
  static std::shared_ptr<x::Connection> k;
  if (!is_x11(d)) return nullptr;
  if (d != of || !k) {
    Display* xd = GDK_DISPLAY_XDISPLAY(d);
    k = x::Connection::borrow(XGetXCBConnection(xd), DefaultScreen(xd));
    of = d;
  }
  return k;
}

std::optional<std::string> class_name(GdkWindow* g) {
  if (!is_x11(g)) return std::nullopt;
  auto k = connection(gdk_window_get_display(g));
  if (!k) return std::nullopt;
  auto wc = x::wm_class(*k, GDK_WINDOW_XID(g));
  if (!wc) return std::nullopt;
  return std::move(wc->cls);
}

bool iconic(GdkWindow* g) {
  if (!is_x11(g)) return false;
  auto k = connection(gdk_window_get_display(g));
  if (!k) return false;
  const xcb_window_t w = GDK_WINDOW_XID(g);
  if (x::wm_state(*k, w) == std::uint32_t(IconicState)) return true;
  const xcb_atom_t hidden = k->atom("_NET_WM_STATE_HIDDEN");
  const auto states = x::net_wm_state(*k, w);
  return std::find(states.begin(), states.end(), hidden) != states.end();
}

unsigned long active_window(GdkDisplay* d) {
  auto k = connection(d);
  return k ? x::active_window(*k).value_or(0) : 0;
}

namespace {

void (*g_active_changed)(unsigned long) = nullptr;

GdkFilterReturn on_root_event(GdkXEvent* xev, GdkEvent*, gpointer) {
  auto* e = static_cast<XEvent*>(xev);
  if (e->type != PropertyNotify || !g_active_changed) return GDK_FILTER_CONTINUE;
  run_guarded("active window watch", [&] {
    GdkDisplay* d = gdk_x11_lookup_xdisplay(e->xproperty.display);
    auto k = connection(d);
    if (!k || e->xproperty.atom != k->atom("_NET_ACTIVE_WINDOW")) return;
    g_active_changed(active_window(d));
  });
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void watch_active_window(GdkDisplay* d, void (*changed)(unsigned long active)) {
  if (g_active_changed || !is_x11(d)) return;
  g_active_changed = changed;
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(d));
  gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, on_root_event, nullptr);
}

void ask_wm_to_activate(GdkWindow* g) {
  if (!is_x11(g)) return;
  auto* screen = gdk_window_get_screen(g);
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) return;
  auto* d = gdk_window_get_display(g);
  Display* x = GDK_DISPLAY_XDISPLAY(d);
  Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(screen));
  Atom net_active = gdk_x11_get_xatom_by_name_for_display(d, "_NET_ACTIVE_WINDOW");
  guint32 now = gdk_x11_get_server_time(g);
  Trap trap(d);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.display = x;
  ev.xclient.window = gdk_x11_window_get_xid(g);
  ev.xclient.message_type = net_active;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;
  ev.xclient.data.l[1] = static_cast<long>(now);
  ev.xclient.data.l[2] = static_cast<long>(active_window(d));
  XSendEvent(x, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(x);
}

bool viewable(GdkDisplay* d, unsigned long window) {
  auto k = connection(d);
  if (!k) return false;
  auto a = x::reply(k->c(), xcb_get_window_attributes_reply, xcb_get_window_attributes(k->c(), xcb_window_t(window)));
  return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

namespace {

constexpr const char* kFocusFromKey = "lv-keyboard-from";

// Who has the input focus (PointerRoot or None included); None when the server did not say.
xcb_window_t input_focus(x::Connection& k) {
  auto f = x::reply(k.c(), xcb_get_input_focus_reply, xcb_get_input_focus(k.c()));
  return f ? f->focus : xcb_window_t(XCB_NONE);
}

}  // namespace

void take_focus(GtkWidget* top) {
  auto* g = gtk_widget_get_window(top);
  if (!is_x11(g) || !gdk_window_is_viewable(g)) return;
  auto* d = gdk_window_get_display(g);
  auto k = connection(d);
  if (!k) return;
  Display* x = GDK_DISPLAY_XDISPLAY(d);
  Window own = GDK_WINDOW_XID(g);
  Window had = input_focus(*k);
  // Taking it twice keeps the first owner.
  if (had != own)
    g_object_set_data(G_OBJECT(top), kFocusFromKey, reinterpret_cast<gpointer>(had ? had : Window(PointerRoot)));
  // A current server time: a request older than the last focus change would be ignored.
  Time t = gdk_x11_get_server_time(g);
  {
    Trap trap(d);
    XSetInputFocus(x, own, RevertToParent, t);
  }
  XFlush(x);
}

void give_back_focus(GtkWidget* top) {
  auto from = reinterpret_cast<Window>(g_object_steal_data(G_OBJECT(top), kFocusFromKey));
  if (!from) return;
  auto* g = gtk_widget_get_window(top);
  if (!is_x11(g)) return;
  auto* d = gdk_window_get_display(g);
  auto k = connection(d);
  if (!k) return;
  Display* x = GDK_DISPLAY_XDISPLAY(d);
  if (input_focus(*k) != GDK_WINDOW_XID(g)) return;  // someone else has it by now: leave it there
  Window to = (from == Window(PointerRoot) || viewable(d, from)) ? from : Window(PointerRoot);
  {
    Trap trap(d);
    XSetInputFocus(x, to, RevertToPointerRoot, gdk_x11_get_server_time(g));
  }
  XFlush(x);
}

bool grab_keyboard(GdkWindow* g) {
  if (!is_x11(g)) return false;
  auto* d = gdk_window_get_display(g);
  auto k = connection(d);
  if (!k) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(d);
  const Window own = GDK_WINDOW_XID(g);
  Window target = own;
  const Window focus = input_focus(*k);
  for (Window w = focus; w && w != PointerRoot;) {
    if (w == own) {
      target = focus;
      break;
    }
    auto t = x::reply(k->c(), xcb_query_tree_reply, xcb_query_tree(k->c(), xcb_window_t(w)));
    if (!t || t->parent == t->root) break;
    w = t->parent;
  }
  int r = GrabFrozen;
  {
    Trap trap(d);
    r = XGrabKeyboard(x, target, True, GrabModeAsync, GrabModeAsync, gdk_x11_get_server_time(g));
  }
  if (r != GrabSuccess) return false;
  XFlush(x);
  return true;
}

void ungrab_keyboard(GdkWindow* g) {
  if (!is_x11(g)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(g));
  XUngrabKeyboard(x, CurrentTime);
  XFlush(x);
}

void listen_root_device_events(GdkDisplay* d, bool on) {
  if (!is_x11(d)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(d);
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(x, "XInputExtension", &opcode, &event, &error)) return;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (on)
    for (int e : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion})
      XISetMask(bits, e);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  Trap trap(d);  // a refusal is dropped
  XISelectEvents(x, DefaultRootWindow(x), &mask, 1);
}

void set_bounding_shape(GdkWindow* g, const std::vector<Rect>& logical, int scale) {
  if (!is_x11(g)) return;
  const int s = scale;
  std::vector<XRectangle> xr;
  for (const auto& r : logical)
    xr.push_back({short(std::clamp(r.x * s, -32768, 32767)), short(std::clamp(r.y * s, -32768, 32767)),
                  static_cast<unsigned short>(std::clamp(r.w * s, 0, 65535)),
                  static_cast<unsigned short>(std::clamp(r.h * s, 0, 65535))});
  XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(g), GDK_WINDOW_XID(g), ShapeBounding, 0, 0,
                          xr.empty() ? nullptr : xr.data(), int(xr.size()), ShapeSet, Unsorted);
}

void set_compositor_hints(GdkWindow* g) {
  if (!is_x11(g)) return;
  GdkDisplay* d = gdk_window_get_display(g);
  Display* x = GDK_DISPLAY_XDISPLAY(d);
  const Window id = GDK_WINDOW_XID(g);
  // No shadow (compton, picom), and fully opaque as a whole (the default, said again: the
  // property's change makes xcompmgr work the window's kind out anew, from its visual).
  // GDK keeps the atoms: no round trip per window.
  const long no_shadow = 0;
  const unsigned long opaque = 0xffffffffUL;
  XChangeProperty(x, id, gdk_x11_get_xatom_by_name_for_display(d, "_COMPTON_SHADOW"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&no_shadow), 1);
  XChangeProperty(x, id, gdk_x11_get_xatom_by_name_for_display(d, "_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&opaque), 1);
  XFlush(x);
}

void set_theme_variant(GdkWindow* g, const char* variant) {
  if (!is_x11(g)) return;
  gdk_x11_window_set_theme_variant(g, const_cast<char*>(variant));
}

}  // namespace lv::platform::gdk_x11
