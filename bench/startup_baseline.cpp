// The floor of a web-view window's start on this machine: a bare GTK window with one
// WebKitGTK view (software painting, as the program's), shown at once, loading a small page
// with a coloured block from a string. bench/startup.sh measures it beside the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "startup-baseline");
  gtk_window_set_default_size(GTK_WINDOW(win), 800, 650);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><body style='margin:0'>"
                            "<div style='margin:40px;width:400px;height:200px;background:#3b82f6'></div>"
                            "<p style='margin:40px;font:16px sans-serif'>startup baseline</p></body>",
                            "about:blank");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
