// A window's shapes on the server: its bounding and input region (physical rectangles widened
// to whole logical pixels), the compositor hints of a transparent window, and the wait until
// the server has handled GDK's requests.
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

void refresh_compositor_hints(void* window) {
  auto* top = static_cast<GtkWidget*>(window);
  if (auto* g = top ? gtk_widget_get_window(top) : nullptr) x11::set_compositor_hints(g);
}

void sync_display() {
  if (GdkDisplay* d = gdk_display_get_default()) gdk_display_sync(d);
}

void set_window_region(void* window, const std::vector<platform::Rect>& rects) {
  auto* top = static_cast<GtkWidget*>(window);
  gtk_widget_realize(top);
  const int s = scale_of(top);
  // GDK's shapes are in logical pixels: the rectangles are widened to whole logical pixels.
  std::vector<platform::Rect> logical;
  for (const auto& r : rects) {
    if (r.w <= 0 || r.h <= 0) continue;
    auto lo = [s](int v) { return v >= 0 ? v / s : -((-v + s - 1) / s); };
    int x0 = lo(r.x), y0 = lo(r.y);
    int x1 = -lo(-(r.x + r.w)), y1 = -lo(-(r.y + r.h));
    logical.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  auto& e = extra(top);
  e.region = logical;
  // Straight to the server (a screen copy right after must not see the shape before). No
  // rectangles: an empty shape, nothing of the window on screen.
  if (auto* g = gtk_widget_get_window(top)) x11::set_bounding_shape(g, logical, s);
  apply_input_shape(top);
}

}  // namespace lv::webview
