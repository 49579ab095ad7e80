// The information message box as a GTK message dialog with an OK button, shown on the main
// thread and destroyed when answered.
#include <gtk/gtk.h>

#include "core/panic.h"
#include "platform/message.h"
#include "runtime/main_loop.h"

namespace lv::platform {

bool post_info_message(const std::string& title, const std::string& text) {
  return runtime::post_or_run([title, text] {
    run_guarded("info message", [&] {
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                            GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
      gtk_window_set_title(GTK_WINDOW(d), title.c_str());
      g_signal_connect_swapped(d, "response", G_CALLBACK(gtk_widget_destroy), d);
      gtk_widget_show(d);
    });
  });
}

}  // namespace lv::platform
