/*
 * Clears transparent windows before they are drawn and passes backdrop and page-hold calls to the
 * platform's X11 helpers. Both draw handlers return FALSE so that GTK goes on to draw the rest.
 */
#include "webview/backdrop.h"

#include "platform/linux/gdk_x11.h"

namespace lv::webview {

namespace x11 = platform::gdk_x11;

gboolean draw_transparent_window(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  // SOURCE replaces the pixels, alpha included; under cairo's default OVER, painting a fully
  // transparent colour would change nothing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

gboolean draw_backdrop_under_page(GtkWidget* view, cairo_t* cr, gpointer) {
  x11::draw_backdrop_under_page(view, cr);
  return FALSE;
}

bool set_backdrop(GtkWidget* window, bool transparent, unsigned long pixmap, int width, int height) {
  return x11::set_backdrop(window, transparent, pixmap, width, height);
}

bool hold_page(GtkWidget* window, double dim) { return x11::hold_page(window, dim); }

bool release_page(GtkWidget* window) { return x11::release_page(window); }

}  // namespace lv::webview
