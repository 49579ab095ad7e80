// Where the windows go and at which scale: GDK's window scale published to every area, the
// primary monitor and its work area, a new window's first bounds, resizing, moving, and the
// desktop's light or dark theme.
#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/display.h"
#include "platform/snapshot_services.h"
#include "runtime/placement.h"
#include "webview/windows_impl.h"

namespace lv::webview::detail {

runtime::WindowTheme current_theme() {
  gboolean dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
               "gtk-theme-name", &name, nullptr);
  std::string n = name ? name : "";
  g_free(name);
  return dark || n.find("-dark") != std::string::npos || n.find(":dark") != std::string::npos
             ? runtime::WindowTheme::Dark
             : runtime::WindowTheme::Light;
}

namespace {

// GDK's window scale (GDK_SCALE, else the XSETTINGS "Gdk/WindowScalingFactor") is the
// display's scale for every area; it is published again whenever a monitor's changes.
void publish_window_scale(Impl* impl) { impl->scale->publish(primary_scale()); }

void on_monitor_scale(GObject*, GParamSpec*, gpointer data) {
  run_guarded("monitor scale", [data] { publish_window_scale(static_cast<Impl*>(data)); });
}

void watch_monitor(Impl* impl, GdkMonitor* m) {
  g_signal_connect(m, "notify::scale-factor", G_CALLBACK(on_monitor_scale), impl);
}

void on_monitor_added(GdkDisplay*, GdkMonitor* m, gpointer data) {
  run_guarded("monitor added", [m, data] {
    auto* impl = static_cast<Impl*>(data);
    watch_monitor(impl, m);
    publish_window_scale(impl);
  });
}

}  // namespace

void watch_window_scale(Impl* impl) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return;
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) watch_monitor(impl, gdk_display_get_monitor(d, i));
  g_signal_connect(d, "monitor-added", G_CALLBACK(on_monitor_added), impl);
  g_signal_connect(d, "monitor-removed", G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer data) {
                     run_guarded("monitor removed", [data] { publish_window_scale(static_cast<Impl*>(data)); });
                   }),
                   impl);
  publish_window_scale(impl);
}

int window_scale(GtkWidget* w) {
  int s = w ? gtk_widget_get_scale_factor(w) : 1;
  return s > 0 ? s : 1;
}

namespace {

GdkRectangle primary_geometry(Impl& impl) {
  GdkRectangle r{0, 0, 1280, 720};
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return r;
  // The display layer's monitors and its one primary rule (GDK leaves out monitors that no
  // output drives), in GDK's logical pixels. This service is a part of the platform, so it
  // asks the X server's list itself, as the platform's display does.
  static const std::shared_ptr<platform::DisplayInfo> info = platform::make_xcb_display_info(impl.scale);
  {
    auto ms = info->monitors();
    if (auto i = ms.ok() ? platform::primary_monitor_index(*ms) : std::nullopt) {
      const auto& m = (*ms)[*i];
      const int s = std::max(1, impl.scale->window_scale());
      return GdkRectangle{m.x / s, m.y / s, int(m.width) / s, int(m.height) / s};
    }
  }
  if (GdkMonitor* m = primary_gdk_monitor()) gdk_monitor_get_geometry(m, &r);
  return r;
}

// The primary monitor less what the desktop keeps for its panels (GDK's work area of the
// monitor there).
GdkRectangle primary_workarea(Impl& impl) {
  GdkRectangle r = primary_geometry(impl);
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d ? gdk_display_get_monitor_at_point(d, r.x + r.width / 2, r.y + r.height / 2) : nullptr;
  GdkRectangle wa{}, both{};
  if (m) gdk_monitor_get_workarea(m, &wa);
  if (m && gdk_rectangle_intersect(&r, &wa, &both)) r = both;
  return r;
}

}  // namespace

int primary_scale() {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d ? primary_gdk_monitor() : nullptr;
  int s = m ? gdk_monitor_get_scale_factor(m) : 1;
  return s > 0 ? s : 1;
}

Rect initial_bounds(Impl& impl, const WindowOptions& o, int scale) {
  const GdkRectangle g = primary_workarea(impl);
  const runtime::WorkArea work{g.x * scale, g.y * scale, g.width * scale, g.height * scale};
  std::uint32_t w = o.width > 0 ? runtime::to_physical(o.width, scale) : 800;
  std::uint32_t h = o.height > 0 ? runtime::to_physical(o.height, scale) : 600;
  w = std::max(w, runtime::to_physical(o.min_width, scale));
  h = std::max(h, runtime::to_physical(o.min_height, scale));
  std::optional<runtime::MarginSize> margin;
  if (o.overflow_margin)
    margin = runtime::MarginSize{runtime::to_physical(o.overflow_margin->width, scale),
                                 runtime::to_physical(o.overflow_margin->height, scale)};
  auto p = runtime::place_in_work_area(w, h, o.center, margin, work);
  auto clamp = [](std::uint32_t v) { return int(std::min<std::uint32_t>(v, INT32_MAX)); };
  if (!p.positioned) {
    p.x = work.x;
    p.y = work.y;
  }
  return Rect{p.x, p.y, clamp(p.width), clamp(p.height)};
}

void resize(Win& w, int width, int height, int scale) {
  // GTK answers the old size until the window manager has configured the window, so the
  // size asked for is kept and reported meanwhile.
  w.size_w = std::max(1, width / scale);
  w.size_h = std::max(1, height / scale);
  // Override-redirect and fixed-size windows take their size from their size request, not
  // from resize (a fixed-size window is otherwise its page's natural size, 200 x 200).
  if (gtk_window_get_window_type(GTK_WINDOW(w.window)) == GTK_WINDOW_POPUP ||
      !gtk_window_get_resizable(GTK_WINDOW(w.window)))
    gtk_widget_set_size_request(w.window, w.size_w, w.size_h);
  gtk_window_resize(GTK_WINDOW(w.window), w.size_w, w.size_h);
}

void place(Win& w, const Rect& r, int scale) {
  gtk_window_move(GTK_WINDOW(w.window), r.x / scale, r.y / scale);
  resize(w, r.w, r.h, scale);
}

void move_now(Win& w, int x, int y) {
  gtk_window_move(GTK_WINDOW(w.window), x, y);
  if (GdkWindow* g = gtk_widget_get_window(w.window); g && gtk_widget_get_mapped(w.window))
    gdk_window_move(g, x, y);
}

Rect current_bounds(Win& w) {
  if (w.cloaked) return w.home;
  int s = window_scale(w.window);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
  return Rect{x * s, y * s, w.size_w * s, w.size_h * s};
}

}  // namespace lv::webview::detail
