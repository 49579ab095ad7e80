#pragma once
// One real GTK toplevel entered in a window table, with a messenger over the GTK back-end.
// Build and drop it on the main thread (outside run_with_loop's body).
#include <gtk/gtk.h>

#include "runtime/window_messages.h"
#include "webview/gtk_window_backend.h"

namespace lv::webview::test {

struct WindowHarness {
  GtkWindowBackend backend;
  runtime::WindowTable store;
  runtime::WindowMessenger m{store, backend};
  runtime::WindowId id = runtime::next_window_id();
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);

  WindowHarness(int width, int height, bool decorated = true) {
    gtk_window_set_resizable(GTK_WINDOW(w), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(w), decorated);
    gtk_window_set_default_size(GTK_WINDOW(w), width, height);
    runtime::WindowRecord record;
    record.native = w;
    store.insert(id, std::move(record));
  }
  ~WindowHarness() {
    store.take(id);
    gtk_widget_destroy(w);
  }
};

}  // namespace lv::webview::test
