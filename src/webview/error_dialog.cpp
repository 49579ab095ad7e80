/*
 * Shows an error text in a modal GTK message dialog and blocks until it is answered, with its
 * links routed through a handler that launches only permitted URIs.
 */
#include "webview/error_dialog.h"

#include <gtk/gtk.h>

#include "core/log.h"
#include "core/panic.h"
#include "runtime/error_dialog_text.h"

namespace lv::webview {

namespace {

gboolean on_activate_link(GtkLabel*, gchar* uri, gpointer) {
  run_guarded("error dialog link", [&] {
    if (!uri || !runtime::error_dialog_link_allowed(uri)) return;
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
      log::target("screen_capture_lib::webview")
          .warn("[webview] could not open {}: {}", uri, err ? err->message : "?");
      if (err) g_error_free(err);
    }
  });
  return TRUE;  // handled: GTK must never open the link itself
}

// The labels sit inside nested containers, so this calls itself for each child until it meets
// them.
void connect_links(GtkWidget* w, gpointer) {
  if (GTK_IS_LABEL(w))
    g_signal_connect(w, "activate-link", G_CALLBACK(on_activate_link), nullptr);
  else if (GTK_IS_CONTAINER(w))
    gtk_container_forall(GTK_CONTAINER(w), connect_links, nullptr);
}

}  // namespace

void show_error_dialog(const std::string& text) {
  if (!is_main_thread()) panic("show_error_dialog must run on the main thread");
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                        GTK_BUTTONS_OK, nullptr);
  gtk_window_set_title(GTK_WINDOW(d), "Error");
  auto markup = runtime::error_dialog_markup(text);
  // The markup goes in as an argument, since a percent sign in it would otherwise be read as a
  // format.
  gtk_message_dialog_format_secondary_markup(GTK_MESSAGE_DIALOG(d), "%s", markup.c_str());
  connect_links(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d)), nullptr);
  // Runs a nested main loop and only hides nothing by itself: the dialog still has to be destroyed
  // afterwards.
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

}  // namespace lv::webview
