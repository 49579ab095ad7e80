// The resize band of an undecorated window: an input-only child window over its client area
// whose input shape is the frame ring (as thick as the sizing frame at the window's DPI), with
// the resize cursors and the drag from a press on it; and the window's own resize drag.
#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/linux/gdk_x11.h"
#include "runtime/placement.h"
#include "webview/gtk_window_backend.h"
#include "webview/gtk_window_extra.h"

namespace lv::webview {

using namespace gtk_window;
namespace x11 = platform::gdk_x11;

namespace {
std::optional<GdkWindowEdge> window_edge(Edge edge) {
  static const std::pair<Edge, GdkWindowEdge> kEdges[] = {
      // clang-format off
      {Edge::Left, GDK_WINDOW_EDGE_WEST},          {Edge::Right, GDK_WINDOW_EDGE_EAST},
      {Edge::Top, GDK_WINDOW_EDGE_NORTH},          {Edge::TopLeft, GDK_WINDOW_EDGE_NORTH_WEST},
      {Edge::TopRight, GDK_WINDOW_EDGE_NORTH_EAST}, {Edge::Bottom, GDK_WINDOW_EDGE_SOUTH},
      {Edge::BottomLeft, GDK_WINDOW_EDGE_SOUTH_WEST},
      {Edge::BottomRight, GDK_WINDOW_EDGE_SOUTH_EAST}};
      // clang-format on
  for (auto [e, g] : kEdges)
    if (e == edge) return g;
  return std::nullopt;
}
}  // namespace

void GtkWindowBackend::start_resize_drag(NativeWindow w, Edge edge) {
  if (auto g = window_edge(edge)) drag_from_pointer(w, *g);
}

namespace {

// The resize band of an undecorated window: an input-only child window over the whole
// client area whose input shape is the frame ring, so that inside the ring input falls
// through to the page.
struct Band {
  GdkWindow* window = nullptr;
  gulong motion = 0, press = 0, allocate = 0, state = 0;
};

Band* band_of(NativeWindow w) {
  return static_cast<Band*>(g_object_get_data(G_OBJECT(w), "lv-resize-band"));
}

// The band's width in logical pixels: the sizing-frame thickness for the window's DPI, read
// afresh at every use (the desktop's resolution or the window's scale may change).
int band_logical(GtkWidget* top) {
  const int s = scale_of(top);
  gint xft = -1;
  if (GtkSettings* st = gtk_widget_get_settings(top)) g_object_get(st, "gtk-xft-dpi", &xft, nullptr);
  const double font_dpi = xft > 0 ? xft / 1024.0 : 0;
  const int physical = frame_thickness_for_dpi(window_dpi_from(s, font_dpi));
  return std::max(1, (physical + s / 2) / s);
}

void reshape(GtkWidget* top) {
  auto* b = band_of(top);
  if (!b || !b->window) return;
  int width = gtk_widget_get_allocated_width(top), height = gtk_widget_get_allocated_height(top);
  gdk_window_move_resize(b->window, 0, 0, std::max(1, width), std::max(1, height));
  cairo_region_t* ring = cairo_region_create();
  const int band = band_logical(top);
  for (auto& r : band_region(width, height, band, band, extra(top).shadow)) {
    cairo_rectangle_int_t rect{r.x, r.y, r.w, r.h};
    cairo_region_union_rectangle(ring, &rect);
  }
  gdk_window_input_shape_combine_region(b->window, ring, 0, 0);
  cairo_region_destroy(ring);
  gdk_window_raise(b->window);
}

EdgeHit hit_at(GtkWidget* top, double x, double y) {
  const int band = band_logical(top);
  return hit_test(int(x), int(y), gtk_widget_get_allocated_width(top),
                  gtk_widget_get_allocated_height(top), band, band,
                  extra(top).shadow, gtk_window_get_resizable(GTK_WINDOW(top)));
}

const char* cursor_name(Edge e) {
  switch (e) {
    case Edge::Left: return "w-resize";
    case Edge::Right: return "e-resize";
    case Edge::Top: return "n-resize";
    case Edge::TopLeft: return "nw-resize";
    case Edge::TopRight: return "ne-resize";
    case Edge::Bottom: return "s-resize";
    case Edge::BottomLeft: return "sw-resize";
    case Edge::BottomRight: return "se-resize";
    case Edge::None: break;
  }
  return "default";
}

gboolean on_band_motion(GtkWidget* top, GdkEventMotion* ev, gpointer) {
  gboolean handled = FALSE;
  run_guarded("resize band motion", [&] {
    auto* b = band_of(top);
    if (!b || ev->window != b->window) return;
    auto* c = gdk_cursor_new_from_name(gdk_window_get_display(b->window),
                                       cursor_name(hit_at(top, ev->x, ev->y).edge));
    gdk_window_set_cursor(b->window, c);
    if (c) g_object_unref(c);
    handled = TRUE;
  });
  return handled;
}

gboolean on_band_press(GtkWidget* top, GdkEventButton* ev, gpointer) {
  gboolean handled = FALSE;
  run_guarded("resize band press", [&] {
    auto* b = band_of(top);
    if (!b || ev->window != b->window || ev->button != 1 || ev->type != GDK_BUTTON_PRESS) return;
    auto hit = hit_at(top, ev->x, ev->y);
    handled = TRUE;
    if (!hit.forward || hit.edge == Edge::None) return;
    // From the press as it came (its position and time), not from where the pointer is by
    // now: a drag that has already moved on resizes by all of its way.
    if (auto e = window_edge(hit.edge))
      gtk_window_begin_resize_drag(GTK_WINDOW(top), *e, 1, int(ev->x_root), int(ev->y_root), ev->time);
  });
  return handled;
}

void on_band_allocate(GtkWidget* top, GdkRectangle*, gpointer) {
  run_guarded("resize band layout", [&] { reshape(top); });
}

gboolean on_band_state(GtkWidget* top, GdkEventWindowState* ev, gpointer) {
  run_guarded("resize band state", [&] {
    auto* b = band_of(top);
    if (!b || !b->window) return;
    // A maximized window has no edges to drag.
    if (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) gdk_window_hide(b->window);
    else gdk_window_show(b->window);
  });
  return FALSE;
}

}  // namespace

void GtkWindowBackend::attach_resize_borders(NativeWindow w, bool shadow) {
  extra(w).shadow = shadow;
  if (band_of(w)) return reshape(GTK_WIDGET(w));
  GtkWidget* top = GTK_WIDGET(w);
  gtk_widget_realize(top);
  auto* parent = gtk_widget_get_window(top);
  if (!parent) return;
  GdkWindowAttr attr{};
  attr.window_type = GDK_WINDOW_CHILD;
  attr.wclass = GDK_INPUT_ONLY;
  attr.width = std::max(1, gtk_widget_get_allocated_width(top));
  attr.height = std::max(1, gtk_widget_get_allocated_height(top));
  attr.event_mask = GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK;
  auto* b = new Band;
  b->window = gdk_window_new(parent, &attr, GDK_WA_X | GDK_WA_Y);
  gtk_widget_register_window(top, b->window);
  g_object_set_data_full(G_OBJECT(w), "lv-resize-band", b, [](gpointer p) {
    delete static_cast<Band*>(p);
  });
  b->motion = g_signal_connect(top, "motion-notify-event", G_CALLBACK(on_band_motion), nullptr);
  b->press = g_signal_connect(top, "button-press-event", G_CALLBACK(on_band_press), nullptr);
  b->allocate = g_signal_connect(top, "size-allocate", G_CALLBACK(on_band_allocate), nullptr);
  b->state = g_signal_connect(top, "window-state-event", G_CALLBACK(on_band_state), nullptr);
  if (!state_bit(w, GDK_WINDOW_STATE_MAXIMIZED)) gdk_window_show(b->window);
  reshape(top);
}

void GtkWindowBackend::detach_resize_borders(NativeWindow w) {
  auto* b = band_of(w);
  if (!b) return;
  GtkWidget* top = GTK_WIDGET(w);
  for (gulong id : {b->motion, b->press, b->allocate, b->state})
    g_signal_handler_disconnect(top, id);
  gtk_widget_unregister_window(top, b->window);
  gdk_window_destroy(b->window);
  g_object_set_data(G_OBJECT(w), "lv-resize-band", nullptr);  // frees the record
}

void GtkWindowBackend::refresh_resize_borders(NativeWindow w, bool shadow) {
  extra(w).shadow = shadow;
  reshape(GTK_WIDGET(w));
}

unsigned long resize_band_xid(void* window) {
  auto* b = band_of(window);
  return b && b->window ? x11::xid(b->window) : 0;
}

}  // namespace lv::webview
