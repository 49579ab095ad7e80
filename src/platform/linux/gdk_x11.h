#pragma once
// The program's own GTK windows on the X server, over GDK's own connection (main thread
// only): window ids, the window manager's view of them (iconic, activation), the input focus
// and the keyboard grab, shapes, compositor hints, the raw device events of the root, and the
// backdrop pixmaps of transparent windows. Every request that may name a window of another
// client is trapped: an X error never ends the program. Properties are read through the X
// helper layer's one reader (x_props.h) on GDK's connection. On another GDK back-end each
// answers "nothing" and changes nothing.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace lv::platform::x {
class Connection;
}

namespace lv::platform::gdk_x11 {

// An X error trap on the display while it lives (GDK's trap, so it nests with GDK's own);
// `pop` ends it early and answers the first error code caught (0: none).
class Trap {
 public:
  explicit Trap(GdkDisplay* d);
  ~Trap();
  int pop();
  Trap(const Trap&) = delete;
  Trap& operator=(const Trap&) = delete;

 private:
  GdkDisplay* d_;
};

bool is_x11(GdkDisplay* d);
bool is_x11(GdkWindow* g);
// The window's X id; 0 for none.
unsigned long xid(GdkWindow* g);
// The Xlib Display* of the window's display, as an opaque pointer; null for none.
void* native_display(GdkWindow* g);
// A current server time stamp (a round trip); GDK_CURRENT_TIME off X.
guint32 server_time(GdkWindow* g);
// GDK's own connection as the helper layer's type (borrowed: GDK closes it); null off X.
std::shared_ptr<x::Connection> connection(GdkDisplay* d);

// The class name of the window's WM_CLASS (empty when it names only an instance); none when
// the window has no valid WM_CLASS, or off X.
std::optional<std::string> class_name(GdkWindow* g);

// Iconic as the window manager holds it: WM_STATE Iconic or _NET_WM_STATE_HIDDEN on the
// window (GDK learns of it only from the events that follow).
bool iconic(GdkWindow* g);
// The active window the window manager reports on the root; 0 for none.
unsigned long active_window(GdkDisplay* d);
// Calls `changed` with the new active window whenever the root's _NET_ACTIVE_WINDOW changes
// (a click elsewhere, a pager). Once per program; later calls change nothing.
void watch_active_window(GdkDisplay* d, void (*changed)(unsigned long active));
// An activation request with the source indication of a pager (2), which window managers
// treat as the user's own choice: it passes their focus-stealing prevention. Nothing when the
// window manager does not support _NET_ACTIVE_WINDOW.
void ask_wm_to_activate(GdkWindow* g);

// Viewable and still there (a trapped query: the window may belong to anyone).
bool viewable(GdkDisplay* d, unsigned long window);
// An override-redirect window gets no focus from the window manager: it takes the input focus
// itself (with a current server time) and remembers on `top` who had it.
void take_focus(GtkWidget* top);
// Gives the focus back to the window that had it before take_focus, when the focus is still
// ours; nothing for a window that never took it.
void give_back_focus(GtkWidget* top);
// An active keyboard grab for the window: on the window that has the focus when it is one of
// this window's (GDK focuses an inner window of its toplevels; the focus then stays where it
// is and the page keeps it), else on the toplevel. False when the server refused (another
// program holds the keyboard).
bool grab_keyboard(GdkWindow* g);
void ungrab_keyboard(GdkWindow* g);
// Selects (or clears) XInput 2 raw key, button and motion events of the master devices on the
// root window: they come whichever window has the input. A refusal is dropped.
void listen_root_device_events(GdkDisplay* d, bool on);

// Sets the window's bounding shape to the union of the rectangles (logical pixels from its
// top-left, `scale` physical pixels each) straight on the server: GDK sends a toplevel's
// bounding shape with its clip, which reaches the server one change late. No rectangles:
// nothing of the window on screen.
void set_bounding_shape(GdkWindow* g, const std::vector<Rect>& logical, int scale);
// Tells a compositing manager that the window casts no shadow of its own and is opaque as a
// whole (the property's change makes one look at the window's kind anew).
void set_compositor_hints(GdkWindow* g);
// The window's GTK theme variant ("dark", "light"; null: the default).
void set_theme_variant(GdkWindow* g, const char* variant);

// A transparent window's X backdrop: the frozen screen (a pixmap another connection made and
// may free) shown beneath its page wherever the page is transparent, and the hold that covers
// the page with it, darkened (see webview/backdrop.h). Every use of the pixmap is trapped, so
// one gone meanwhile paints nothing.
// Sets (pixmap non-zero) or clears the backdrop; false where the window cannot show one (not
// transparent, no alpha visual, not on X).
bool set_backdrop(GtkWidget* window, bool transparent, unsigned long pixmap, int width, int height);
// Paints the backdrop (or, while held, the darkened copy) under what the view put down.
void draw_backdrop_under_page(GtkWidget* view, cairo_t* cr);
bool hold_page(GtkWidget* window, double dim);
bool release_page(GtkWidget* window);

}  // namespace lv::platform::gdk_x11
