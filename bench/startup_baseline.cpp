// The floor of a web-view window's start on this machine: a bare GTK window with one
// WebKitGTK view in a process and web context set up as the program's (its allocation
// policy, the environment its web process and toolkit read, the toolkit started without GL
// in this process; software painting, its data and cache folders, memory-pressure and page
// settings, its interface font), shown at once, loading a small page with a coloured block
// from a string.
// bench/startup.sh measures it beside the program.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "core/environment.h"
#include "platform/toolkit.h"
#include "webview/engine_settings.h"

int main(int argc, char** argv) {
  // As the program's main does: without it the web process would paint through another
  // renderer and this process would load a GL stack the program never maps.
  lv::environment::set_allocation_policy();
  lv::environment::apply(lv::environment::program_rules(), lv::environment::process());
  if (!lv::platform::init_toolkit(argc, argv)) return 1;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "startup-baseline");
  gtk_window_set_default_size(GTK_WINDOW(win), 800, 650);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The probe ends it with SIGTERM: its folder goes with it.
  g_unix_signal_add(
      SIGTERM, [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // The program's web context: its own data and cache folders (here under a temporary
  // folder), the same memory-pressure settings and the same page settings.
  char dir[] = "/tmp/startup-baseline-XXXXXX";
  if (!g_mkdtemp(dir)) return 1;
  gchar* data = g_build_filename(dir, "data", nullptr);
  gchar* cache = g_build_filename(dir, "cache", nullptr);
  WebKitWebsiteDataManager* mgr =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
  WebKitMemoryPressureSettings* pressure = lv::webview::new_memory_pressure_settings();
  WebKitWebContext* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", mgr,
                                                          "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  lv::webview::apply_page_settings(settings);
  lv::webview::apply_interface_font(settings);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings, nullptr));
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><body style='margin:0'>"
                            "<div style='margin:40px;width:400px;height:200px;background:#3b82f6'></div>"
                            "<p style='margin:40px;font:16px sans-serif'>startup baseline</p></body>",
                            "about:blank");
  gtk_widget_show_all(win);
  gtk_main();
  g_object_unref(mgr);
  gchar* rm = g_strdup_printf("rm -rf '%s'", dir);
  if (system(rm) != 0) g_warning("could not remove %s", dir);
  g_free(rm);
  g_free(data);
  g_free(cache);
  return 0;
}
