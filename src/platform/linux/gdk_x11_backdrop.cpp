// The backdrop pixmaps of transparent windows (declared in gdk_x11.h).
#include "platform/linux/gdk_x11.h"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>

namespace lv::platform::gdk_x11 {

namespace {

// The backdrop: a cairo surface over a pixmap that another connection made and may free;
// every use of it is trapped, so a pixmap gone meanwhile paints nothing instead of ending the
// program with an X error.
constexpr const char* kBackdropKey = "lv-backdrop";

void destroy_backdrop(gpointer p) {
  GdkDisplay* d = gdk_display_get_default();
  if (d) gdk_x11_display_error_trap_push(d);
  cairo_surface_destroy(static_cast<cairo_surface_t*>(p));
  if (d) gdk_x11_display_error_trap_pop_ignored(d);
}

// What a held window shows in place of its page: its backdrop, darkened, in a pixmap of the
// window's own depth (on the window's display connection), kept for the next hold of the
// same size. Set on the toplevel; `on` while the hold lasts.
constexpr const char* kHoldKey = "lv-hold";

struct Hold {
  Display* x = nullptr;
  Pixmap pixmap = 0;
  cairo_surface_t* surface = nullptr;
  int width = 0, height = 0, depth = 0;
  bool on = false;
};

void destroy_hold(gpointer p) {
  auto* h = static_cast<Hold*>(p);
  GdkDisplay* d = gdk_display_get_default();
  if (d) gdk_x11_display_error_trap_push(d);
  if (h->surface) cairo_surface_destroy(h->surface);
  if (h->pixmap) XFreePixmap(h->x, h->pixmap);
  if (d) gdk_x11_display_error_trap_pop_ignored(d);
  delete h;
}

Hold* hold_of(GtkWidget* top) {
  return top ? static_cast<Hold*>(g_object_get_data(G_OBJECT(top), kHoldKey)) : nullptr;
}

}  // namespace

// After the web view has put its page down (it replaces what lies beneath, transparency
// included), the backdrop goes under it: visible exactly where the page is transparent.
// While the window is held, the darkened backdrop covers what the page put down instead.
void draw_backdrop_under_page(GtkWidget* view, cairo_t* cr) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  auto* backdrop = top ? static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(top), kBackdropKey)) : nullptr;
  Hold* hold = hold_of(top);
  const bool held = hold && hold->on && hold->surface;
  if (!backdrop && !held) return;
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(view, top, 0, 0, &x, &y);
  GdkDisplay* d = gtk_widget_get_display(view);
  gdk_x11_display_error_trap_push(d);
  cairo_save(cr);
  cairo_set_operator(cr, held ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_DEST_OVER);
  const double s = gtk_widget_get_scale_factor(view);
  cairo_scale(cr, 1 / s, 1 / s);  // one pixmap pixel per device pixel
  cairo_set_source_surface(cr, held ? hold->surface : backdrop, -x * s, -y * s);
  cairo_paint(cr);
  cairo_restore(cr);
  gdk_x11_display_error_trap_pop_ignored(d);
}

bool set_backdrop(GtkWidget* window, bool transparent, unsigned long pixmap, int width, int height) {
  // The page's transparency lives in the window's alpha channel until the backdrop goes
  // under it; without one (no alpha visual) there is nothing to show it through.
  GdkVisual* v = gtk_widget_get_visual(window);
  if (!transparent || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(window)) || !v ||
      v == gdk_screen_get_system_visual(gtk_widget_get_screen(window)))
    return false;
  GObject* o = G_OBJECT(window);
  if (!pixmap || width <= 0 || height <= 0) {
    g_object_set_data(o, kBackdropKey, nullptr);
  } else {
    GdkScreen* screen = gtk_widget_get_screen(window);
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_screen_get_display(screen));
    Visual* visual = GDK_VISUAL_XVISUAL(gdk_screen_get_system_visual(screen));
    g_object_set_data_full(o, kBackdropKey, cairo_xlib_surface_create(x, Drawable(pixmap), visual, width, height),
                           destroy_backdrop);
  }
  gtk_widget_queue_draw(window);
  return true;
}

bool hold_page(GtkWidget* window, double dim) {
  GObject* o = G_OBJECT(window);
  auto* backdrop = static_cast<cairo_surface_t*>(g_object_get_data(o, kBackdropKey));
  GdkWindow* g = gtk_widget_get_window(window);
  if (!backdrop || !g || !GDK_IS_X11_WINDOW(g)) return false;
  const int bw = cairo_xlib_surface_get_width(backdrop), bh = cairo_xlib_surface_get_height(backdrop);
  if (bw <= 0 || bh <= 0) return false;
  GdkDisplay* d = gtk_widget_get_display(window);
  Display* x = GDK_DISPLAY_XDISPLAY(d);
  GdkVisual* v = gtk_widget_get_visual(window);
  const int depth = gdk_visual_get_depth(v);
  const Window xid = GDK_WINDOW_XID(g);
  gdk_x11_display_error_trap_push(d);
  Hold* hold = hold_of(window);
  if (!hold || hold->width != bw || hold->height != bh || hold->depth != depth) {
    hold = new Hold{x, XCreatePixmap(x, xid, unsigned(bw), unsigned(bh), unsigned(depth)), nullptr, bw, bh, depth};
    hold->surface = cairo_xlib_surface_create(x, hold->pixmap, GDK_VISUAL_XVISUAL(v), bw, bh);
    g_object_set_data_full(o, kHoldKey, hold, destroy_hold);  // lets go of the last one
  }
  // All of it on the display server, on this connection: done before any later request of
  // ours (the window's move on screen) is.
  cairo_t* cr = cairo_create(hold->surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, backdrop, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr, 0, 0, 0, dim);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(hold->surface);
  // Into the window itself now (a server that keeps a transparent window's picture keeps
  // this one while it is off screen), and as its background (a server that does not
  // paints that where the window comes on screen).
  GC gc = XCreateGC(x, hold->pixmap, 0, nullptr);
  XCopyArea(x, hold->pixmap, xid, gc, 0, 0, unsigned(bw), unsigned(bh), 0, 0);
  XFreeGC(x, gc);
  XSetWindowBackgroundPixmap(x, xid, hold->pixmap);
  XFlush(x);
  const bool ok = gdk_x11_display_error_trap_pop(d) == 0 && cairo_surface_status(hold->surface) == CAIRO_STATUS_SUCCESS;
  hold->on = ok;
  if (!ok) {
    gdk_x11_display_error_trap_push(d);
    XSetWindowBackgroundPixmap(x, xid, None);
    gdk_x11_display_error_trap_pop_ignored(d);
  }
  gtk_widget_queue_draw(window);
  return ok;
}

bool release_page(GtkWidget* window) {
  Hold* hold = hold_of(window);
  if (!hold || !hold->on) return false;
  hold->on = false;
  if (GdkWindow* g = gtk_widget_get_window(window); g && GDK_IS_X11_WINDOW(g)) {
    GdkDisplay* d = gtk_widget_get_display(window);
    gdk_x11_display_error_trap_push(d);
    XSetWindowBackgroundPixmap(GDK_DISPLAY_XDISPLAY(d), GDK_WINDOW_XID(g), None);
    gdk_x11_display_error_trap_pop_ignored(d);
  }
  gtk_widget_queue_draw(window);
  return true;
}

}  // namespace lv::platform::gdk_x11
