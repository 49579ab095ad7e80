// Making one window: its GTK toplevel, its web view (related to the others, so all share one
// web process where WebKit allows), the page's load, the view's layers, its record in the
// windows table, its signals, its first placement and showing, and the announcement to
// every page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/json_write.h"
#include "webview/backdrop.h"
#include "webview/drop_target.h"
#include "webview/engine_settings.h"
#include "webview/windows_impl.h"

namespace lv::webview {

using namespace detail;

namespace {

// The toplevel with the window's options, before it is realized.
GtkWidget* new_toplevel(const WindowOptions& o, const runtime::IconRef& default_icon, GtkWindowBackend& backend) {
  GtkWidget* win = gtk_window_new(o.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(win), o.decorations);
  gtk_window_set_resizable(GTK_WINDOW(win), o.resizable);
  gtk_window_set_keep_above(GTK_WINDOW(win), o.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), o.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), o.skip_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), o.focused);
  // Before it is realized: the window is mapped with the program's icon already on it.
  if (default_icon) backend.set_icon(win, default_icon);
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry g{};  // GTK's units are logical pixels already
    g.min_width = std::max(0, o.min_width);
    g.min_height = std::max(0, o.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (o.transparent) {
    if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win)))
      gtk_widget_set_visual(win, v);
    gtk_widget_set_app_paintable(win, TRUE);
    g_signal_connect(win, "draw", G_CALLBACK(draw_transparent_window), nullptr);
  }
  return win;
}

// One web process for all program views where WebKit allows: each new view is related to an
// existing one (and so shares its context).
WebKitWebView* new_view(Impl& impl, const WindowOptions& o) {
  WebKitWebView* related = nullptr;
  for (auto& [label, other] : impl.windows)
    if (!related) related = impl.view_of(other->view_id);
  GObject* obj =
      related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                      "user-content-manager", impl.ucm, "settings", impl.settings,
                                      "website-policies", impl.policies, nullptr))
              : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.ctx,
                                      "user-content-manager", impl.ucm, "settings", impl.settings,
                                      "website-policies", impl.policies, nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(obj);
  GdkRGBA bg = o.transparent ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{1, 1, 1, 1};
  webkit_web_view_set_background_color(view, &bg);
  return view;
}

// The page starts loading before the rest of the window is built: its web process takes far
// longer to start than all of that.
void start_load(Impl& impl, WebKitWebView* view, const std::string& url) {
  webkit_web_view_load_uri(view, (std::string("lumivane://localhost") + url).c_str());
  // Once the first page has started loading, so the font look-up is not on the way to it;
  // the page lays out after it.
  if (!std::exchange(impl.interface_font_set, true)) apply_interface_font(impl.settings);
}

// The window's own web view fills it; web views moved in later are placed by bounds on a
// fixed layer above it.
void add_view_layers(GtkWidget* win, WebKitWebView* view) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  GtkWidget* layer = gtk_fixed_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), layer);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), layer, TRUE);
  set_webview_host(win, layer);
  gtk_container_add(GTK_CONTAINER(win), overlay);
  gtk_widget_show_all(overlay);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

// The window's record for the windows table, holding the view.
runtime::WindowRecord new_record(const Win& w, WebKitWebView* view,
                                 const std::shared_ptr<runtime::WindowIdCell>& cell) {
  runtime::WindowRecord record;
  record.label = w.label;
  record.native = w.window;
  runtime::WebviewRecord vr;
  vr.id = w.view_id;
  vr.label = w.label;
  vr.window = cell;
  vr.view = std::shared_ptr<void>(g_object_ref(view), [](void* p) {
    // The last record copy takes the view off screen and away (its window may already have
    // destroyed it). GObjects go back on the main thread; when the loop is gone, here.
    auto release = [p] {
      gtk_widget_destroy(GTK_WIDGET(p));
      if (!g_object_get_data(G_OBJECT(p), kWentFullscreenKey)) g_object_unref(p);
    };
    if (!runtime::post_or_run(release) && !g_object_get_data(G_OBJECT(p), kWentFullscreenKey))
      g_object_unref(p);
  });
  record.webviews.push_back(vr);
  return record;
}

// File drops and the hide-on-close rule.
void follow_drops_and_close(Impl& impl, const Win& w, WebKitWebView* view, runtime::WindowRecord& record,
                            const std::shared_ptr<runtime::WindowIdCell>& cell) {
  if (w.options.drag_drop) {
    // File drags become window events of the window the view is in now.
    install_drop_target(view, [&impl, cell, id = w.view_id](const runtime::FileDropEvent& e) {
      impl.loop.deliver_window_event(cell->get(), id, {.focused = std::nullopt, .drop = e});
    });
  } else {
    gtk_drag_dest_unset(GTK_WIDGET(view));  // drops never reach the page
  }

  if (w.options.hide_on_close) {
    // Such windows end only through the program (main: Quit); closing hides them.
    record.listeners->by_id[kHideOnCloseListener] =
        runtime::WindowListener([&impl, id = w.id](const runtime::WindowEvent& e) {
          if (e.kind != runtime::WindowEvent::Kind::CloseRequested || !e.close) return;
          e.close->prevent();
          impl.loop.windows().send(id, runtime::WindowOp::Hide);
        });
  }
}

// The first bounds, the resize band of a frameless window, and the showing (at once, or off
// screen until its page has painted).
void place_and_show(Impl& impl, Win& w) {
  const WindowOptions& o = w.options;
  int scale = primary_scale();
  Rect r = o.bounds ? *o.bounds : initial_bounds(impl, o, scale);
  place(w, r, scale);
  gtk_widget_realize(w.window);
  // Without a frame there are no edges to grab: a resizable undecorated window gets its
  // resize band at once, with its current shadow setting.
  if (o.resizable && !o.decorations)
    impl.window_backend.attach_resize_borders(w.window, impl.window_backend.flag(w.window, runtime::WindowFlag::Shadow));
  if (o.visible && o.shown_when_painted && o.popup) {
    // Mapped off screen, its page loads and paints there (the display server keeps what a
    // transparent window drew); it comes on screen with that picture.
    impl.cloak(w, true);
    gtk_widget_show(w.window);
    impl.when_painted(w, kShownWhenPaintedLimitMs, [&impl, label = o.label] {
      if (Win* w = impl.find(label))
        impl.after_next_paint(*w, [&impl, label] {
          if (Win* w = impl.find(label)) impl.cloak(*w, false);
        });
    });
  } else if (o.visible) {
    gtk_widget_show(w.window);
  }
}

}  // namespace

std::optional<std::string> WebKitWindows::Impl::create_window(const WindowOptions& o, runtime::WindowId id,
                                                              runtime::WebviewId view_id) {
  // The window of a closed label may still be on its way out when the new one comes.
  if (windows.count(o.label)) return "a window with label `" + o.label + "` already exists";
  const std::string url = o.url.empty() ? "/" : o.url;

  auto w = std::make_unique<Win>();
  w->label = o.label;
  w->id = id;
  w->view_id = view_id;
  w->options = o;
  w->window = new_toplevel(o, default_icon, window_backend);

  WebKitWebView* view = new_view(*this, o);
  watch_first_paint(this, *w, view);
  if (o.transparent) g_signal_connect_after(view, "draw", G_CALLBACK(draw_backdrop_under_page), nullptr);
  connect_view_signals(this, view);
  start_load(*this, view, url);
  add_view_layers(w->window, view);
  if (o.view_after_commit) hold_view_for_commit(this, *w, view);

  auto cell = std::make_shared<runtime::WindowIdCell>(w->id);
  runtime::WindowRecord record = new_record(*w, view, cell);
  follow_view_focus_and_fullscreen(this, view, o.label, w->view_id, record.focus, cell);
  follow_drops_and_close(*this, *w, view, record, cell);
  connect_window_signals(this, w->window);

  Win& ref = *w;
  windows[o.label] = std::move(w);
  loop.insert_window(ref.id, std::move(record));
  place_and_show(*this, ref);
  L().info("[webview] window {} created ({})", o.label, url);
  // Announced to every page; the new window's own page has not loaded yet.
  std::string created;
  lv::json::Object(created).field("label", o.label).end();
  emit(kWebviewCreatedEvent, created, nullptr);
  return std::nullopt;
}

}  // namespace lv::webview
