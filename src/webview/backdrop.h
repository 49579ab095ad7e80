#pragma once
// A transparent window's X backdrop: the frozen screen (a pixmap another connection made)
// shown beneath its page wherever the page is transparent, with or without a compositing
// manager, and the "hold" that covers the page with that backdrop, darkened, until the page
// has drawn what it should show. Main thread only.
#include <gtk/gtk.h>

namespace lv::webview {

// Draw handlers: the window's own background stays clear; the backdrop goes under the view's
// page (connected after the view's own drawing).
gboolean draw_transparent_window(GtkWidget* window, cairo_t* cr, gpointer);
gboolean draw_backdrop_under_page(GtkWidget* view, cairo_t* cr, gpointer);

// Sets (pixmap non-zero) or clears the backdrop of a transparent window; false where the
// window cannot show one (no alpha visual, not on X11).
bool set_backdrop(GtkWidget* window, bool transparent, unsigned long pixmap, int width, int height);
// Covers the page with the backdrop darkened by `dim` (0..1), on the server at once; false
// without a backdrop.
bool hold_page(GtkWidget* window, double dim);
// Shows the page again; false when it was not held.
bool release_page(GtkWidget* window);

}  // namespace lv::webview
