// GTK start, main loop and the monitor query of the toolkit.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/toolkit.h"

namespace lv::platform {

bool init_toolkit(int& argc, char**& argv) {
  // X11 only: global shortcuts, shapes and override-redirect windows need it.
  gdk_set_allowed_backends("x11");
  return gtk_init_check(&argc, &argv);
}

void run_main_loop() { gtk_main(); }

void quit_main_loop() { gtk_main_quit(); }

std::optional<std::vector<MonitorInfo>> toolkit_monitors() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  std::vector<MonitorInfo> out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(d);
  const int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    if (!m) continue;
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const int s = gdk_monitor_get_scale_factor(m);
    MonitorInfo info;
    const char* model = gdk_monitor_get_model(m);
    info.name = model ? model : "";
    info.x = g.x * s;
    info.y = g.y * s;
    info.width = g.width * s;
    info.height = g.height * s;
    info.scale = s > 0 ? s : 1;
    info.primary = (m == primary);
    out.push_back(info);
  }
  return out;
}

std::vector<OwnToplevel> own_visible_toplevels() {
  std::vector<OwnToplevel> out;
  GList* list = gtk_window_list_toplevels();
  for (GList* l = list; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(w)) continue;
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw || !GDK_IS_X11_WINDOW(gw)) continue;
    XClassHint hint{};
    Display* dpy = GDK_WINDOW_XDISPLAY(gw);
    gdk_x11_display_error_trap_push(gdk_window_get_display(gw));
    Status ok = XGetClassHint(dpy, GDK_WINDOW_XID(gw), &hint);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gw));
    if (!ok) continue;
    if (hint.res_class) out.push_back({hint.res_class, w});
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  g_list_free(list);
  return out;
}

void hide_own_toplevel(void* handle) {
  if (handle) gtk_widget_hide(GTK_WIDGET(handle));
}

}  // namespace lv::platform
