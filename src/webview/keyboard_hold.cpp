// The keyboard of the program's windows: an override-redirect window taking the focus and
// giving it back, and the one active keyboard hold (a grab) that ends when its window goes or
// another window becomes the active one.
#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/linux/gdk_x11.h"
#include "runtime/placement.h"
#include "webview/gtk_window_backend.h"
#include "webview/gtk_window_extra.h"

namespace lv::webview {

namespace x11 = platform::gdk_x11;

void take_keyboard(void* window) { x11::take_focus(static_cast<GtkWidget*>(window)); }

void give_back_keyboard(void* window) { x11::give_back_focus(static_cast<GtkWidget*>(window)); }

namespace {

// The one window holding the keyboard (a client has one keyboard grab at most).
GtkWidget* g_holder = nullptr;
gulong g_holder_unmap = 0, g_holder_destroy = 0;

void forget_holder() {
  if (!g_holder) return;
  g_signal_handler_disconnect(g_holder, g_holder_unmap);
  g_signal_handler_disconnect(g_holder, g_holder_destroy);
  g_holder = nullptr;
}

// Another window made active by the window manager (a click elsewhere, a pager) ends the
// hold: the keyboard follows the user's choice.
void on_active_window(unsigned long active) {
  if (!g_holder) return;
  run_guarded("keyboard hold", [&] {
    GdkWindow* g = gtk_widget_get_window(g_holder);
    if (g && active != 0 && active != x11::xid(g)) release_keyboard_hold(g_holder);
  });
}

void on_holder_gone(GtkWidget* w, gpointer) {
  // The server ends a grab whose window is no longer viewable by itself.
  run_guarded("keyboard hold", [&] {
    if (w == g_holder) release_keyboard_hold(w);
  });
}

}  // namespace

bool hold_keyboard(void* window) {
  auto* top = static_cast<GtkWidget*>(window);
  if (g_holder == top) return true;
  if (g_holder) release_keyboard_hold(g_holder);
  auto* g = gtk_widget_get_window(top);
  if (!x11::is_x11(g) || !gdk_window_is_viewable(g)) return false;
  if (!x11::grab_keyboard(g)) return false;
  g_holder = top;
  g_holder_unmap = g_signal_connect(top, "unmap", G_CALLBACK(on_holder_gone), nullptr);
  g_holder_destroy = g_signal_connect(top, "destroy", G_CALLBACK(on_holder_gone), nullptr);
  x11::watch_active_window(gdk_window_get_display(g), on_active_window);
  return true;
}

void release_keyboard_hold(void* window) {
  auto* top = static_cast<GtkWidget*>(window);
  if (!top || top != g_holder) return;
  forget_holder();
  if (auto* g = gtk_widget_get_window(top)) x11::ungrab_keyboard(g);
}

bool holds_keyboard(void* window) { return window && window == g_holder; }

}  // namespace lv::webview
