#pragma once
// Logical and device pixels of a widget: the window backend and the web view backend both take
// values in either unit and hand GTK logical ones.

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace lv::webview {

inline int widget_scale(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

// Logical pixels of a value given in either unit, bounded so that a wild value stays an int.
inline int logical_pixels(GtkWidget* w, bool is_logical, double value) {
  const double l = is_logical ? value : value / widget_scale(w);
  return std::isfinite(l) ? static_cast<int>(std::clamp(l, -1e6, 1e6)) : 0;
}

}  // namespace lv::webview
