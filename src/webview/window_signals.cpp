// The signals of the windows and their web views: what a page may navigate to and be
// allowed, the end of its web process, close requests, configure and focus events, the
// page's full screen, scale and theme changes. Each becomes a window event on the loop's
// queue (or a refusal); the connecting is done here too.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "core/task_runtime.h"
#include "webview/engine_settings.h"
#include "webview/scheme_io.h"
#include "webview/windows_impl.h"

namespace lv::webview::detail {

namespace {

// Returning TRUE tells WebKit that the decision has been answered here. `handled` is set only
// after use or ignore has been called, so a decision of another type, such as one about a
// response, returns FALSE and gets WebKit's default answer.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                          gpointer) {
  gboolean handled = FALSE;
  run_guarded("decide-policy", [&] {
    if (t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
      auto* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Program windows stay on the program's pages; anything unparsable is refused.
      if (uri && is_app_url(uri)) {
        webkit_policy_decision_use(d);
      } else {
        L().warn("[webview] navigation refused: {}", uri ? uri : "(none)");
        webkit_policy_decision_ignore(d);
      }
      handled = TRUE;
    } else if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // No page opens a window of the engine's own: a link meant for elsewhere has gone to
      // the desktop's handler from the page already (the opener's page script).
      webkit_policy_decision_ignore(d);
      handled = TRUE;
    }
  });
  return handled;
}

// Null tells WebKit that no view was made for the request, so nothing opens even if a request gets
// as far as this signal.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page's current address decides, not anything in the request: the clipboard is granted only
// while the view shows one of the program's own pages, and every other kind of request is denied.
// TRUE marks the request as answered, so WebKit's default handler does not run.
gboolean on_permission(WebKitWebView* v, WebKitPermissionRequest* p, gpointer) {
  run_guarded("permission-request", [&] {
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(p) && is_app_url(view_uri(v)))
      webkit_permission_request_allow(p);
    else
      webkit_permission_request_deny(p);
  });
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* v, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  run_guarded("web-process-terminated", [&] {
    auto* impl = static_cast<WebKitWindows::Impl*>(data);
    auto label = impl->label_of_view(v);
    L().error("[webview] web process ended ({}) for {}", static_cast<int>(reason), label.value_or("?"));
    if (label)
      if (Win* w = impl->find(*label)) {
        // A view still held back for its page's commit would get no commit from a process that has
        // ended, so it is released here as well as in the load handler.
        w->page_gone = true;
        impl->release_view(*w);
      }
  });
}

// The signal belongs to the web context and not to a view, so one connection covers the downloads
// of all views in that context.
void on_download_started(WebKitWebContext*, WebKitDownload* d, gpointer) {
  // Program windows never download.
  run_guarded("download-started", [&] { webkit_download_cancel(d); });
}

// TRUE keeps GTK from its default answer to a close request, which is to destroy the window. The
// window therefore stays until something destroys it explicitly, and on_destroy runs only then.
gboolean on_delete(GtkWidget* g, GdkEvent*, gpointer data) {
  // The loop's close procedure decides; listeners may keep the window.
  run_guarded("delete-event", [&] {
    auto* impl = static_cast<WebKitWindows::Impl*>(data);
    impl->native_event(g, {.kind = runtime::NativeWindowEvent::Kind::CloseRequested});
  });
  return TRUE;
}

void on_destroy(GtkWidget* g, gpointer data) {
  run_guarded("window destroy", [&] {
    auto* impl = static_cast<WebKitWindows::Impl*>(data);
    // The event goes out while the window still has its entry in the map; erasing first would
    // leave nothing to find the window by.
    impl->native_event(g, {.kind = runtime::NativeWindowEvent::Kind::Destroyed});
    // The map is keyed by label and the signal brings only the widget, so the entries are
    // searched. The label is freed before the erase because it is read from the entry itself, and
    // the loop must stop there since the erase invalidates the iterator.
    for (auto it = impl->windows.begin(); it != impl->windows.end(); ++it)
      if (it->second->window == g) {
        impl->free_label(it->second->label, it->second->id);
        impl->windows.erase(it);
        break;
      }
  });
}


// GTK sends this event for moves and resizes alike, so the last size and place seen decide which
// events go out, if any. GTK's values are logical pixels and the events carry physical ones: a
// window of 400 x 300 at scale 2 is reported as 800 x 600. FALSE lets GTK do its own handling
// afterwards.
gboolean on_configure(GtkWidget* g, GdkEventConfigure* ev, gpointer data) {
  run_guarded("configure-event", [&] {
    auto* impl = static_cast<WebKitWindows::Impl*>(data);
    Win* w = impl->by_window(g);
    // cloak() sets its flag before moving the window to -10000, -10000 and clears it before moving
    // it back, so the trip off screen is not reported as a move and last_x and last_y keep the
    // place from before.
    if (!w || w->cloaked) return;
    int s = window_scale(g);
    int x = 0, y = 0;
    // current_bounds() asks GTK for the position in the same way, so a reported move and a later
    // query agree.
    gtk_window_get_position(GTK_WINDOW(g), &x, &y);
    using K = runtime::NativeWindowEvent::Kind;
    if (ev->width != w->last_w || ev->height != w->last_h) {
      // resize() stored the size asked for; the size the window really got replaces it here, and
      // current_bounds() reports it from then on.
      w->size_w = ev->width;
      w->size_h = ev->height;
      w->last_w = ev->width;
      w->last_h = ev->height;
      impl->native_event(g, {.kind = K::Resized,
                             .width = std::uint32_t(std::max(0, ev->width * s)),
                             .height = std::uint32_t(std::max(0, ev->height * s))});
    }
    if (x != w->last_x || y != w->last_y) {
      w->last_x = x;
      w->last_y = y;
      impl->native_event(g, {.kind = K::Moved, .x = x * s, .y = y * s});
    }
  });
  return FALSE;
}

gboolean on_window_focus(GtkWidget* g, GdkEventFocus* ev, gpointer data) {
  run_guarded("focus-event", [&] {
    using K = runtime::NativeWindowEvent::Kind;
    static_cast<WebKitWindows::Impl*>(data)->native_event(
        g, {.kind = ev->in ? K::FocusGained : K::FocusLost});
  });
  return FALSE;
}

// What a web view's focus callbacks hold.
struct ViewFocus {
  WebKitWindows::Impl* impl;
  std::string label;
  runtime::WebviewId id;
  std::shared_ptr<runtime::FocusCell> cell;
  // Read at each event instead of storing an id once, so the event goes to the window the cell
  // names at that moment.
  std::shared_ptr<runtime::WindowIdCell> window;
};

// Serves both focus signals, with `ev->in` telling them apart. The shared cell and the label
// decide whether the change is passed on, so not every GTK focus event becomes a window event.
// FALSE leaves the event to WebKit, which needs it for the page's own focus.
gboolean on_view_focus(GtkWidget*, GdkEventFocus* ev, gpointer data) {
  run_guarded("web-view focus", [&] {
    auto* f = static_cast<ViewFocus*>(data);
    bool in = ev->in != 0;
    bool raise = in ? runtime::webview_focus_gained(*f->cell, f->label)
                    : runtime::webview_focus_lost(*f->cell, f->label);
    if (raise)
      f->impl->loop.deliver_window_event(f->window->get(), f->id,
                                         {.focused = in, .drop = std::nullopt});
  });
  return FALSE;
}

struct FullscreenFollow {
  WebKitWindows::Impl* impl;
  std::shared_ptr<runtime::WindowIdCell> window;
};

template <bool Enter>
gboolean on_page_fullscreen(WebKitWebView* view, gpointer data) {
  run_guarded("web-view full screen", [&] {
    if (Enter) g_object_set_data(G_OBJECT(view), kWentFullscreenKey, GINT_TO_POINTER(1));
    auto* f = static_cast<FullscreenFollow*>(data);
    // The id is read now and captured by value. The queued task must not hold `f`, which is
    // deleted with the view's handlers and may be gone when the task runs.
    auto id = f->window->get();
    auto* impl = f->impl;
    runtime::post([impl, id] {
      impl->loop.windows().send(id, runtime::WindowOp::SetFullscreen, Enter);
    });
  });
  return TRUE;
}

void on_scale_changed(GObject* obj, GParamSpec*, gpointer data) {
  run_guarded("scale-factor", [&] {
    auto* impl = static_cast<WebKitWindows::Impl*>(data);
    impl->native_event(GTK_WIDGET(obj), {.kind = runtime::NativeWindowEvent::Kind::ScaleChanged,
                                         .scale = double(window_scale(GTK_WIDGET(obj)))});
  });
}


// The theme is worked out once and sent to every window, even if it comes out the same, as when
// one light theme replaces another.
void on_theme_changed(GObject*, GParamSpec*, gpointer data) {
  run_guarded("theme", [&] {
    auto* impl = static_cast<WebKitWindows::Impl*>(data);
    auto theme = current_theme();
    for (auto& [label, w] : impl->windows)
      impl->native_event(
          w->window, {.kind = runtime::NativeWindowEvent::Kind::ThemeChanged, .theme = theme});
  });
}

void on_interface_font_changed(GObject*, GParamSpec*, gpointer data) {
  run_guarded("interface font", [&] { apply_interface_font(static_cast<WebKitWindows::Impl*>(data)->settings); });
}

}  // namespace

// The handlers get `impl` as a plain pointer with nothing to clear it, so it must outlive the
// view.
void connect_view_signals(Impl* impl, WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), impl);
  g_signal_connect(view, "create", G_CALLBACK(on_create), impl);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), impl);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), impl);
  // The engine's own Back/Forward/Reload menu belongs to no page of ours.
  // clang-format off
  g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                         WebKitHitTestResult*, gpointer) -> gboolean {
  // clang-format on
                     return TRUE;
                   }),
                   nullptr);
}

void follow_view_focus_and_fullscreen(Impl* impl, WebKitWebView* view, const std::string& label,
                                      runtime::WebviewId view_id,
                                      const std::shared_ptr<runtime::FocusCell>& focus_cell,
                                      const std::shared_ptr<runtime::WindowIdCell>& window) {
  // Both focus handlers share this one object, and only the focus-out connection deletes it; a
  // second deleter would free it twice. Disconnecting focus-out alone would leave focus-in with a
  // dangling pointer, so the two must go together, as they do when the view is destroyed.
  auto* focus = new ViewFocus{impl, label, view_id, focus_cell, window};
  g_signal_connect_data(view, "focus-in-event", G_CALLBACK(on_view_focus), focus, nullptr,
                        GConnectFlags(0));
  g_signal_connect_data(
      view, "focus-out-event", G_CALLBACK(on_view_focus), focus,
      [](gpointer p, GClosure*) { delete static_cast<ViewFocus*>(p); }, GConnectFlags(0));

  // The window follows the page into and out of full screen (queued, after WebKit's own
  // handling); WebKit is kept from doing it to the toplevel itself.
  auto* fs = new FullscreenFollow{impl, window};
  // Shared and freed like the focus object: the leave-fullscreen connection is the owner.
  g_signal_connect_data(view, "enter-fullscreen", G_CALLBACK(on_page_fullscreen<true>), fs,
                        nullptr, GConnectFlags(0));
  g_signal_connect_data(
      view, "leave-fullscreen", G_CALLBACK(on_page_fullscreen<false>), fs,
      [](gpointer p, GClosure*) { delete static_cast<FullscreenFollow*>(p); }, GConnectFlags(0));
}

void connect_window_signals(Impl* impl, GtkWidget* win) {
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), impl);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), impl);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_window_focus), impl);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_window_focus), impl);
  g_signal_connect(win, "notify::scale-factor", G_CALLBACK(on_scale_changed), impl);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), impl);
}

// Call this once per `impl`: the context and the GTK settings are shared by all windows, and a
// second call would double each theme event.
void connect_context_signals(Impl* impl) {
  g_signal_connect(impl->ctx, "download-started", G_CALLBACK(on_download_started), impl);
  if (GtkSettings* gs = gtk_settings_get_default()) {
    // current_theme() reads both the dark preference and the theme's name, so a change of either
    // one has to be watched.
    g_signal_connect(gs, "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(on_theme_changed), impl);
    g_signal_connect(gs, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), impl);
    g_signal_connect(gs, "notify::gtk-font-name", G_CALLBACK(on_interface_font_changed), impl);
  }
}

}  // namespace lv::webview::detail
