// The information message box as a GTK message dialog with an OK button, shown on the main
// thread and destroyed when answered.
#include <gtk/gtk.h>

#include "core/panic.h"
#include "platform/message.h"
#include "runtime/main_loop.h"

namespace lv::platform {

// Nothing here waits for the answer: gtk_widget_show returns at once and the dialog lives on until
// its response signal.
bool post_info_message(const std::string& title, const std::string& text) {
  return runtime::post_or_run([title, text] {
    run_guarded("info message", [&] {
      // The text goes through "%s" so that a percent sign in it, as in "50% done", is shown and
      // not read as a format directive.
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                            GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
      gtk_window_set_title(GTK_WINDOW(d), title.c_str());
      g_signal_connect_swapped(d, "response", G_CALLBACK(gtk_widget_destroy), d);
      gtk_widget_show(d);
    });
  });
}

namespace {
// Held on the heap for the signal connection, which deletes it when its closure is finalized,
// whether or not an answer came.
struct Question {
  std::function<void(bool)> answer;
};
void on_question_response(GtkDialog* d, gint response, gpointer data) {
  auto* q = static_cast<Question*>(data);
  const bool yes = response == GTK_RESPONSE_ACCEPT;
  // Moved out first because destroying the dialog drops the connection that owns q; from here on
  // only the local function is used.
  auto answer = std::move(q->answer);
  gtk_widget_destroy(GTK_WIDGET(d));
  if (answer) run_guarded("question answer", [&] { answer(yes); });
}
}  // namespace

bool post_question(const std::string& title, const std::string& text, const std::string& confirm,
                   const std::string& cancel, std::function<void(bool)> answer) {
  // mutable lets the callback be moved on into the Question, so this closure can deliver it only
  // once.
  return runtime::post_or_run([title, text, confirm, cancel, answer = std::move(answer)]() mutable {
    run_guarded("question message", [&] {
      GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_NONE, "%s", text.c_str());
      gtk_window_set_title(GTK_WINDOW(d), title.c_str());
      gtk_dialog_add_button(GTK_DIALOG(d), cancel.c_str(), GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(d), confirm.c_str(), GTK_RESPONSE_ACCEPT);
      // Makes Enter press the confirm button.
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
      // Closing the box answers GTK_RESPONSE_DELETE_EVENT: "don't send".
      g_signal_connect_data(
          d, "response", G_CALLBACK(on_question_response), new Question{std::move(answer)},
          [](gpointer p, GClosure*) { delete static_cast<Question*>(p); }, GConnectFlags(0));
      gtk_widget_show(d);
    });
  });
}

}  // namespace lv::platform
