// A web view with a known page, for proving the desktop session and the inspector driver.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "lv-harness-page");
  gtk_window_set_default_size(GTK_WINDOW(win), 400, 300);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // WebKit exposes a view to its inspector server only with developer extras on; without them no
  // driver could reach this page.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  // The markup comes from memory, so nothing is fetched; the last argument only gives the page its
  // address, whose mode=harness query is what a driver matches to find it.
  webkit_web_view_load_html(
      view,
      "<html><body style='background:#3498db'><h1>harness</h1><script>"
      "window.answer = 42; window.later = () => new Promise(r => setTimeout(() => r('done'), 50));"
      "</script></body></html>",
      "http://harness.invalid/page?mode=harness");
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
