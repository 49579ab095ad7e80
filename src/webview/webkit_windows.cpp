// The windows: one GTK window per label holding its web view, their placement, cloaking and
// paint waits, the page-facing signals, events to pages and scripts run in them. The schemes
// are served beside it (asset_server, ipc_transport), the X backdrop in backdrop.
#include "webview/webkit_windows.h"

#include <malloc.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib's macro (an int) would shadow lv::Status in the headers below; nothing here uses Xlib's.
#ifdef Status
#undef Status
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/json.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/task_runtime.h"
#include "core/paths.h"
#include "platform/display.h"
#include "platform/snapshot_services.h"
#include "runtime/event_loop.h"
#include "runtime/listeners.h"
#include "runtime/main_loop.h"
#include "runtime/placement.h"
#include "webview/asset_server.h"
#include "webview/backdrop.h"
#include "webview/drop_target.h"
#include "webview/engine_settings.h"
#include "webview/gtk_window_backend.h"
#include "webview/ipc_transport.h"
#include "webview/plugin_scripts.h"
#include "webview/scheme_io.h"
#include "webview/webkit_webview_backend.h"

namespace lv::webview {

namespace fs = std::filesystem;
using platform::Rect;
using platform::WindowOptions;

namespace {

auto& L() { return webview_log(); }

// The event-loop runtime's own log, for what goes wrong on the main thread unasked.
auto& runtime_log() {
  static auto& l = log::target("event_loop_runtime");
  return l;
}

// Announces every new web view to all pages, with {"label": …}.
constexpr const char* kWebviewCreatedEvent = "lumivane://webview-created";

// Answers the main thread gives back when it cannot be reached.
template <class R, class F>
R on_main(R fallback, F&& fn) {
  try {
    return runtime::call(std::forward<F>(fn));
  } catch (const runtime::SendError& e) {
    L().warn("[webview] {}", e.what());
    return fallback;
  }
}

// The listener id the service keeps for its own hide-on-close rule.
constexpr std::uint32_t kHideOnCloseListener = UINT32_MAX;

// How long a window shown once painted waits for its page before it shows anyway.
constexpr int kShownWhenPaintedLimitMs = 5000;
// How long a window's view waits for its page's commit before it is shown anyway.
constexpr guint kViewAfterCommitLimitMs = 1500;

WindowEvent make_event(WindowEvent::Kind kind, const std::string& label) {
  WindowEvent e{};
  e.kind = kind;
  e.label = label;
  return e;
}

// One caller waiting for a page's first paint: called once, on the main thread, at the paint,
// the time limit or the window's end, whichever comes first.
struct PaintWait {
  std::string label;
  std::function<void()> done;
  guint timeout = 0;
  void fire() {
    if (timeout) g_source_remove(std::exchange(timeout, 0));
    if (auto f = std::exchange(done, nullptr)) runtime::post(std::move(f));
  }
};

// What the service keeps of a window besides its record in the windows table (which holds
// its web view). It goes when GTK destroys the window, before the table hears of it, so the
// label is free again at once.
struct Win {
  std::string label;
  runtime::WindowId id;
  runtime::WebviewId view_id;
  GtkWidget* window = nullptr;
  WindowOptions options;
  bool cloaked = false;
  Rect home;  // where a cloaked window goes back to
  int last_x = INT32_MIN, last_y = INT32_MIN, last_w = -1, last_h = -1;
  int size_w = 0, size_h = 0;  // logical size last asked for or configured
  bool page_gone = false;      // the web process ended
  bool painted = false;        // the page's view has been on screen (or never will be)
  guint view_held = 0;         // the view waits off screen for its page's commit (timer)
  bool revealed = false;       // the window has been on screen (drawn uncloaked) at least once
  std::vector<std::shared_ptr<PaintWait>> paint_waits;
  void page_painted() {
    painted = true;
    for (auto& p : std::exchange(paint_waits, {})) p->fire();
  }
  ~Win() {
    for (auto& p : paint_waits) p->fire();
    if (view_held) g_source_remove(view_held);
  }
};

}  // namespace

struct WebKitWindows::Impl {
  GtkWindowBackend window_backend;
  WebKitWebviewBackend webview_backend;
  runtime::EventLoop loop{window_backend, webview_backend};

  WebKitWebContext* ctx = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  WebKitSettings* settings = nullptr;
  WebKitWebsitePolicies* policies = nullptr;
  bool interface_font_set = false;

  // Main thread only: the windows whose widgets exist.
  std::map<std::string, std::unique_ptr<Win>> windows;
  runtime::IconRef default_icon;  // given to every window at its creation

  // Labels taken by a window that exists or is being created, each with that window's id.
  // A label is checked and taken by the requesting thread, before the creation reaches the
  // main thread; it is free again once its window is on its way out (closed or destroyed)
  // or its creation failed.
  std::mutex labels_m;
  std::map<std::string, runtime::WindowId> labels_taken;
  bool take_label(const std::string& label, runtime::WindowId id) {
    std::lock_guard<std::mutex> l(labels_m);
    return labels_taken.emplace(label, id).second;
  }
  void free_label(const std::string& label, runtime::WindowId id) {
    std::lock_guard<std::mutex> l(labels_m);
    if (auto it = labels_taken.find(label); it != labels_taken.end() && it->second == id) labels_taken.erase(it);
  }

  runtime::Listeners<WindowEvent> listeners;

  std::mutex m;  // guards the two below
  std::vector<std::function<void(const std::string&)>> destroyed_cbs;
  runtime::LoopCallback app_callback;

  Win* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // A hidden overlay leaves the freed native buffers of its capture behind. A second after
  // the last hide, with nothing else to do, the freed heap memory goes back to the system,
  // so idle memory does not grow with each capture.
  guint release_source = 0;
  void release_caches_soon() {
    if (release_source) g_source_remove(release_source);
    release_source = g_timeout_add_full(
        G_PRIORITY_LOW, 1000,
        [](gpointer p) -> gboolean {
          auto* self = static_cast<Impl*>(p);
          self->release_source = 0;
          malloc_trim(0);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  Win* by_view(WebKitWebView* v) {
    for (auto& [k, w] : windows)
      if (view_of(w->view_id) == v) return w.get();
    return nullptr;
  }
  // A view held back for its page's commit comes on screen, with the window's focus.
  void release_view(Win& w) {
    if (!w.view_held) return;
    g_source_remove(std::exchange(w.view_held, 0));
    show_view(w);
  }
  // The window has been on screen: its draws no longer pass through on_view_draw.
  void mark_revealed(Win& w);
  void show_view(Win& w) {
    if (WebKitWebView* v = view_of(w.view_id)) {
      gtk_widget_show(GTK_WIDGET(v));
      if (w.options.focused) gtk_widget_grab_focus(GTK_WIDGET(v));
    }
  }
  Win* by_window(GtkWidget* g) {
    for (auto& [k, w] : windows)
      if (w->window == g) return w.get();
    return nullptr;
  }
  // The label of the web view (wherever it has been moved), from the windows table.
  std::optional<std::string> label_of_view(WebKitWebView* v) {
    auto table = loop.store().borrow();
    for (auto& [id, r] : *table)
      for (auto& rec : r.webviews)
        if (rec.view.get() == v) return rec.label;
    return std::nullopt;
  }
  // A web view of a live window, wherever it has been moved.
  WebKitWebView* view_of(runtime::WebviewId id) {
    auto table = loop.store().borrow();
    for (auto& [wid, r] : *table)
      for (auto& rec : r.webviews)
        if (rec.id == id && r.native) return WEBKIT_WEB_VIEW(rec.view.get());
    return nullptr;
  }
  // Native events go through the loop's queue, so listeners run after GTK's signal returns.
  // The window is resolved now, while its pointer is still its own (GTK reuses addresses).
  void native_event(GtkWidget* window, runtime::NativeWindowEvent e) {
    auto id = loop.window_for_native(reinterpret_cast<std::uintptr_t>(window));
    if (id) runtime::post([this, id = *id, e] { loop.on_window_event(id, e); });
  }
  void on_loop_event(const runtime::LoopEvent& e);

  std::optional<std::string> create_window(const WindowOptions& o, runtime::WindowId id,
                                          runtime::WebviewId view_id);
  // Moves the window off screen (still mapped) or back to where it was.
  void cloak(Win& w, bool cloaked);
  // `done` on the main thread once the window's page has painted its view (or after the limit).
  void when_painted(Win& w, int limit_ms, std::function<void()> done);
  void emit(const std::string& event, const std::string& payload, const std::string* only);
  void script_async(const std::string& label, const std::string& body,
                    std::function<void(ScriptResult)> done);

  // The schemes' servers. Declared last: their threads finish their queues while
  // everything above still exists.
  AssetServer assets{[this](WebKitWebView* v) { return label_of_view(v); }};
  IpcTransport transport{[this](WebKitWebView* v) { return label_of_view(v); }};
};

namespace {

// ---- web-view and window signals -------------------------------------------------------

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

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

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
        w->page_gone = true;
        impl->release_view(*w);
      }
  });
}

// The timer of a view held back for its page's commit.
struct ViewHold {
  WebKitWindows::Impl* impl;
  std::string label;
};

// Once a page has loaded, its own promise tells when its view is on screen (the page sets
// it before it loads its view; an error page has none and counts as painted).
struct PaintProbe {
  WebKitWindows::Impl* impl;
  runtime::WebviewId view;
};

void on_load_changed(WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
    run_guarded("load-changed", [&] {
      auto* impl = static_cast<WebKitWindows::Impl*>(data);
      if (Win* w = impl->by_view(v)) impl->release_view(*w);
    });
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  run_guarded("load-changed", [&] {
    auto* impl = static_cast<WebKitWindows::Impl*>(data);
    Win* w = impl->by_view(v);
    if (!w || w->painted) return;
    webkit_web_view_call_async_javascript_function(
        v, "return window.__lumivanePainted ?? null;", -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          std::unique_ptr<PaintProbe> probe(static_cast<PaintProbe*>(p));
          run_guarded("first paint", [&] {
            GError* err = nullptr;
            if (JSCValue* r = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err))
              g_object_unref(r);
            if (err) g_error_free(err);  // the page went away meanwhile: nothing to wait for
            for (auto& [label, win] : probe->impl->windows)
              if (win->view_id == probe->view) win->page_painted();
          });
        },
        new PaintProbe{impl, w->view_id});
  });
}

// A pre-built window that has not yet been on screen (cloaked from its start, not waiting to
// be shown once painted) puts no page on the display server: its picture would go there for
// no one, and the toolkit's upload buffer for a screen-sized picture (some 16 MB of shared
// memory) would stay with the program from its start. The engine still has its draw, into a
// pixel of memory, so that it lets go of its own copy of the hidden page as it does for any
// hidden view; what the window shows under its page (its held snapshot, its backdrop) is
// drawn as usual, server side, since the display server may keep that picture for its
// arrival. Its first reveal draws the page for real.
gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer data) {
  gboolean skip = FALSE;
  run_guarded("view draw", [&] {
    auto* impl = static_cast<WebKitWindows::Impl*>(data);
    Win* w = impl->by_view(WEBKIT_WEB_VIEW(view));
    if (!w) return;
    if (!w->cloaked) {
      impl->mark_revealed(*w);
      return;
    }
    skip = TRUE;
    cairo_surface_t* pixel = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* into_pixel = cairo_create(pixel);
    GTK_WIDGET_GET_CLASS(view)->draw(view, into_pixel);
    cairo_destroy(into_pixel);
    cairo_surface_destroy(pixel);
    if (w->options.transparent) draw_backdrop_under_page(view, cr, nullptr);
  });
  return skip;
}

void on_download_started(WebKitWebContext*, WebKitDownload* d, gpointer) {
  // Program windows never download.
  run_guarded("download-started", [&] { webkit_download_cancel(d); });
}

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
    impl->native_event(g, {.kind = runtime::NativeWindowEvent::Kind::Destroyed});
    for (auto it = impl->windows.begin(); it != impl->windows.end(); ++it)
      if (it->second->window == g) {
        impl->free_label(it->second->label, it->second->id);
        impl->windows.erase(it);
        break;
      }
  });
}

int window_scale(GtkWidget* w);

gboolean on_configure(GtkWidget* g, GdkEventConfigure* ev, gpointer data) {
  run_guarded("configure-event", [&] {
    auto* impl = static_cast<WebKitWindows::Impl*>(data);
    Win* w = impl->by_window(g);
    if (!w || w->cloaked) return;
    int s = window_scale(g);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(g), &x, &y);
    using K = runtime::NativeWindowEvent::Kind;
    if (ev->width != w->last_w || ev->height != w->last_h) {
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
  std::shared_ptr<runtime::WindowIdCell> window;
};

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

// Set on a web view whose page has gone full screen. The engine's entry into full screen
// waits for the page's next frame, holding the page and, through it, calls into the view;
// the page may only answer after the view has been destroyed, when the engine's process
// ends. So such a view object is kept for the rest of the run once it is destroyed (its page
// is closed then): freed, the engine's late call would read it after it is gone.
constexpr const char* kWentFullscreenKey = "lv-went-fullscreen";

template <bool Enter>
gboolean on_page_fullscreen(WebKitWebView* view, gpointer data) {
  run_guarded("web-view full screen", [&] {
    if (Enter) g_object_set_data(G_OBJECT(view), kWentFullscreenKey, GINT_TO_POINTER(1));
    auto* f = static_cast<FullscreenFollow*>(data);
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

runtime::WindowTheme current_theme() {
  gboolean dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
               "gtk-theme-name", &name, nullptr);
  std::string n = name ? name : "";
  g_free(name);
  return dark || n.find("-dark") != std::string::npos || n.find(":dark") != std::string::npos
             ? runtime::WindowTheme::Dark
             : runtime::WindowTheme::Light;
}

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

// GDK's window scale (GDK_SCALE, else the XSETTINGS "Gdk/WindowScalingFactor") is the
// display's scale for every area; it is published again whenever a monitor's changes.
int primary_scale();
void publish_window_scale() { platform::set_window_scale(primary_scale()); }

void on_monitor_scale(GObject*, GParamSpec*, gpointer) {
  run_guarded("monitor scale", [] { publish_window_scale(); });
}

void watch_monitor(GdkMonitor* m) {
  g_signal_connect(m, "notify::scale-factor", G_CALLBACK(on_monitor_scale), nullptr);
}

void on_monitor_added(GdkDisplay*, GdkMonitor* m, gpointer) {
  run_guarded("monitor added", [m] {
    watch_monitor(m);
    publish_window_scale();
  });
}

void watch_window_scale() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return;
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) watch_monitor(gdk_display_get_monitor(d, i));
  g_signal_connect(d, "monitor-added", G_CALLBACK(on_monitor_added), nullptr);
  g_signal_connect(d, "monitor-removed", G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer) {
                     run_guarded("monitor removed", [] { publish_window_scale(); });
                   }),
                   nullptr);
  publish_window_scale();
}

int window_scale(GtkWidget* w) {
  int s = w ? gtk_widget_get_scale_factor(w) : 1;
  return s > 0 ? s : 1;
}

GdkRectangle primary_geometry() {
  GdkRectangle r{0, 0, 1280, 720};
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return r;
  // The display layer's monitors and its one primary rule (GDK leaves out monitors that no
  // output drives), in GDK's logical pixels.
  if (auto info = platform::display_info()) {
    auto ms = info->monitors();
    if (auto i = ms.ok() ? platform::primary_monitor_index(*ms) : std::nullopt) {
      const auto& m = (*ms)[*i];
      const int s = std::max(1, platform::window_scale());
      return GdkRectangle{m.x / s, m.y / s, int(m.width) / s, int(m.height) / s};
    }
  }
  if (GdkMonitor* m = primary_gdk_monitor()) gdk_monitor_get_geometry(m, &r);
  return r;
}

// The primary monitor less what the desktop keeps for its panels (GDK's work area of the
// monitor there).
GdkRectangle primary_workarea() {
  GdkRectangle r = primary_geometry();
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d ? gdk_display_get_monitor_at_point(d, r.x + r.width / 2, r.y + r.height / 2) : nullptr;
  GdkRectangle wa{}, both{};
  if (m) gdk_monitor_get_workarea(m, &wa);
  if (m && gdk_rectangle_intersect(&r, &wa, &both)) r = both;
  return r;
}

int primary_scale() {
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = d ? primary_gdk_monitor() : nullptr;
  int s = m ? gdk_monitor_get_scale_factor(m) : 1;
  return s > 0 ? s : 1;
}

// A window without `bounds`: its asked size, clamped to its minimum, in the primary
// monitor's work area (physical pixels).
Rect initial_bounds(const WindowOptions& o, int scale) {
  const GdkRectangle g = primary_workarea();
  const runtime::WorkArea work{g.x * scale, g.y * scale, g.width * scale, g.height * scale};
  std::uint32_t w = o.width > 0 ? runtime::to_physical(o.width, scale) : 800;
  std::uint32_t h = o.height > 0 ? runtime::to_physical(o.height, scale) : 600;
  w = std::max(w, runtime::to_physical(o.min_width, scale));
  h = std::max(h, runtime::to_physical(o.min_height, scale));
  std::optional<runtime::MarginSize> margin;
  if (o.overflow_margin)
    margin = runtime::MarginSize{runtime::to_physical(o.overflow_margin->width, scale),
                                 runtime::to_physical(o.overflow_margin->height, scale)};
  auto p = runtime::place_in_work_area(w, h, o.center, margin, work);
  auto clamp = [](std::uint32_t v) { return int(std::min<std::uint32_t>(v, INT32_MAX)); };
  if (!p.positioned) {
    p.x = work.x;
    p.y = work.y;
  }
  return Rect{p.x, p.y, clamp(p.width), clamp(p.height)};
}

void resize(Win& w, int width, int height, int scale) {
  // GTK answers the old size until the window manager has configured the window, so the
  // size asked for is kept and reported meanwhile.
  w.size_w = std::max(1, width / scale);
  w.size_h = std::max(1, height / scale);
  // Override-redirect and fixed-size windows take their size from their size request, not
  // from resize (a fixed-size window is otherwise its page's natural size, 200 x 200).
  if (gtk_window_get_window_type(GTK_WINDOW(w.window)) == GTK_WINDOW_POPUP ||
      !gtk_window_get_resizable(GTK_WINDOW(w.window)))
    gtk_widget_set_size_request(w.window, w.size_w, w.size_h);
  gtk_window_resize(GTK_WINDOW(w.window), w.size_w, w.size_h);
}

void place(Win& w, const Rect& r, int scale) {
  gtk_window_move(GTK_WINDOW(w.window), r.x / scale, r.y / scale);
  resize(w, r.w, r.h, scale);
}

// GTK's own move waits for its next layout; the X window moves with this request.
void move_now(Win& w, int x, int y) {
  gtk_window_move(GTK_WINDOW(w.window), x, y);
  if (GdkWindow* g = gtk_widget_get_window(w.window); g && gtk_widget_get_mapped(w.window))
    gdk_window_move(g, x, y);
}

Rect current_bounds(Win& w) {
  if (w.cloaked) return w.home;
  int s = window_scale(w.window);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
  return Rect{x * s, y * s, w.size_w * s, w.size_h * s};
}

std::vector<const char*> preferred_languages(std::vector<std::string>& store) {
  for (const gchar* const* n = g_get_language_names(); n && *n; ++n) {
    std::string s = *n;
    if (s == "C" || s == "POSIX" || s.find_first_of(".@") != std::string::npos) continue;
    std::replace(s.begin(), s.end(), '_', '-');
    if (std::find(store.begin(), store.end(), s) == store.end()) store.push_back(s);
  }
  std::vector<const char*> out;
  for (auto& s : store) out.push_back(s.c_str());
  out.push_back(nullptr);
  return out;
}

std::string init_script(const std::string& key) {
  nlohmann::json k = key;
  return "(function(){if(window.__LUMIVANE_INTERNALS__)return;var q=[];"
         "Object.defineProperty(window,'__LUMIVANE_INTERNALS__',{value:Object.freeze({"
         "invokeKey:" + k.dump() + ",ipc:'ipc://localhost/',asset:'asset://localhost/',"
         "pending:q})});"
         "window.__lumivane_deliver=function(m){if(q.length<256)q.push(m);};})();";
}

}  // namespace

// ---- Impl ------------------------------------------------------------------------------

void WebKitWindows::Impl::cloak(Win& w, bool cloaked) {
  // A cloaked window may hold the keyboard too (taken before its reveal).
  if (cloaked) give_back_keyboard(w.window);
  if (cloaked == w.cloaked) return;
  if (cloaked) {
    release_caches_soon();
    // Off-screen keeps the window mapped, so its page goes on rendering frames (an
    // unmapped window or an empty shape would stop them).
    w.home = current_bounds(w);
    w.cloaked = true;
    move_now(w, -10000, -10000);
    // Out of the server's picture before anyone copies the screen: GTK would send the
    // move only on its next frame, and another connection reads the pixels.
    if (gtk_widget_get_mapped(w.window)) sync_display();
  } else {
    w.cloaked = false;
    // What was left out while it waited off screen is drawn once it is on screen (until then
    // the display server shows what the window holds, such as a held page's snapshot; a draw
    // now would wait for a page that may still be loading).
    if (!w.revealed) {
      mark_revealed(w);
      gtk_widget_queue_draw(w.window);
    }
    int s = window_scale(w.window);
    // A window placed by us comes back above the others of its kind (popups mapped since,
    // such as a toast shown again after a snapshot, would otherwise cover it).
    if (GdkWindow* g = gtk_widget_get_window(w.window);
        g && gtk_window_get_window_type(GTK_WINDOW(w.window)) == GTK_WINDOW_POPUP)
      gdk_window_raise(g);
    move_now(w, w.home.x / s, w.home.y / s);
    if (w.options.transparent && gtk_widget_get_mapped(w.window)) refresh_compositor_hints(w.window);
  }
}

void WebKitWindows::Impl::mark_revealed(Win& w) {
  if (std::exchange(w.revealed, true)) return;
  if (WebKitWebView* v = view_of(w.view_id))
    g_signal_handlers_disconnect_by_func(v, reinterpret_cast<gpointer>(on_view_draw), this);
}

void WebKitWindows::Impl::when_painted(Win& w, int limit_ms, std::function<void()> done) {
  if (w.painted) {
    runtime::post(std::move(done));
    return;
  }
  auto wait = std::make_shared<PaintWait>(PaintWait{w.label, std::move(done)});
  wait->timeout = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max(0, limit_ms)),
      [](gpointer p) -> gboolean {
        auto& wait = *static_cast<std::shared_ptr<PaintWait>*>(p);
        wait->timeout = 0;
        if (wait->done) L().warn("[webview] {}: page not on screen in time, going on", wait->label);
        wait->fire();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<PaintWait>(wait), [](gpointer p) { delete static_cast<std::shared_ptr<PaintWait>*>(p); });
  w.paint_waits.push_back(std::move(wait));
}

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
  GtkWidget* win = gtk_window_new(o.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  w->window = win;
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(win), o.decorations);
  gtk_window_set_resizable(GTK_WINDOW(win), o.resizable);
  gtk_window_set_keep_above(GTK_WINDOW(win), o.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), o.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), o.skip_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), o.focused);
  // Before it is realized: the window is mapped with the program's icon already on it.
  if (default_icon) window_backend.set_icon(win, default_icon);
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

  WebKitWebView* related = nullptr;
  for (auto& [label, other] : windows)
    if (!related) related = view_of(other->view_id);
  // One web process for all program views where WebKit allows: each new view is related
  // to an existing one (and so shares its context).
  GObject* obj =
      related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                      "user-content-manager", ucm, "settings", settings,
                                      "website-policies", policies, nullptr))
              : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                      "user-content-manager", ucm, "settings", settings,
                                      "website-policies", policies, nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(obj);
  GdkRGBA bg = o.transparent ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{1, 1, 1, 1};
  webkit_web_view_set_background_color(view, &bg);
  // A window shown once painted is on screen from its first picture.
  if (o.shown_when_painted) w->revealed = true;
  else g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), this);
  if (o.transparent) g_signal_connect_after(view, "draw", G_CALLBACK(draw_backdrop_under_page), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  // The engine's own Back/Forward/Reload menu belongs to no page of ours.
  g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                         WebKitHitTestResult*, gpointer) -> gboolean {
                     return TRUE;
                   }),
                   nullptr);
  // The page starts loading before the rest of the window is built: its web process takes
  // far longer to start than all of that.
  webkit_web_view_load_uri(view, (std::string("lumivane://localhost") + url).c_str());
  // Once the first page has started loading, so the font look-up is not on the way to it;
  // the page lays out after it.
  if (!std::exchange(interface_font_set, true)) apply_interface_font(settings);
  // The window's own web view fills it; web views moved in later are placed by bounds on a
  // fixed layer above it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  GtkWidget* layer = gtk_fixed_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), layer);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), layer, TRUE);
  set_webview_host(win, layer);
  gtk_container_add(GTK_CONTAINER(win), overlay);
  gtk_widget_show_all(overlay);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  if (o.view_after_commit) {
    gtk_widget_hide(GTK_WIDGET(view));
    w->view_held = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kViewAfterCommitLimitMs,
        [](gpointer p) -> gboolean {
          auto* cell = static_cast<ViewHold*>(p);
          if (Win* w = cell->impl->find(cell->label); w && w->view_held) {
            w->view_held = 0;  // this source ends with the call
            cell->impl->show_view(*w);
          }
          return G_SOURCE_REMOVE;
        },
        new ViewHold{this, o.label}, [](gpointer p) { delete static_cast<ViewHold*>(p); });
  }

  runtime::WindowRecord record;
  record.label = o.label;
  record.native = win;
  auto cell = std::make_shared<runtime::WindowIdCell>(w->id);
  runtime::WebviewRecord vr;
  vr.id = w->view_id;
  vr.label = o.label;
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
  auto* focus = new ViewFocus{this, o.label, w->view_id, record.focus, cell};
  g_signal_connect_data(view, "focus-in-event", G_CALLBACK(on_view_focus), focus, nullptr,
                        GConnectFlags(0));
  g_signal_connect_data(
      view, "focus-out-event", G_CALLBACK(on_view_focus), focus,
      [](gpointer p, GClosure*) { delete static_cast<ViewFocus*>(p); }, GConnectFlags(0));

  // The window follows the page into and out of full screen (queued, after WebKit's own
  // handling); WebKit is kept from doing it to the toplevel itself.
  auto* fs = new FullscreenFollow{this, cell};
  g_signal_connect_data(view, "enter-fullscreen", G_CALLBACK(on_page_fullscreen<true>), fs,
                        nullptr, GConnectFlags(0));
  g_signal_connect_data(
      view, "leave-fullscreen", G_CALLBACK(on_page_fullscreen<false>), fs,
      [](gpointer p, GClosure*) { delete static_cast<FullscreenFollow*>(p); }, GConnectFlags(0));

  if (o.drag_drop) {
    // File drags become window events of the window the view is in now.
    install_drop_target(view, [this, cell, id = w->view_id](const runtime::FileDropEvent& e) {
      loop.deliver_window_event(cell->get(), id, {.focused = std::nullopt, .drop = e});
    });
  } else {
    gtk_drag_dest_unset(GTK_WIDGET(view));  // drops never reach the page
  }

  if (o.hide_on_close) {
    // Such windows end only through the program (main: Quit); closing hides them.
    record.listeners->by_id[kHideOnCloseListener] =
        runtime::WindowListener([this, id = w->id](const runtime::WindowEvent& e) {
          if (e.kind != runtime::WindowEvent::Kind::CloseRequested || !e.close) return;
          e.close->prevent();
          loop.windows().send(id, runtime::WindowOp::Hide);
        });
  }

  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_window_focus), this);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_window_focus), this);
  g_signal_connect(win, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), this);

  int scale = primary_scale();
  Rect r = o.bounds ? *o.bounds : initial_bounds(o, scale);
  Win& ref = *w;
  windows[o.label] = std::move(w);
  loop.insert_window(ref.id, std::move(record));
  place(ref, r, scale);
  gtk_widget_realize(win);
  // Without a frame there are no edges to grab: a resizable undecorated window gets its
  // resize band at once, with its current shadow setting.
  if (o.resizable && !o.decorations)
    window_backend.attach_resize_borders(win, window_backend.flag(win, runtime::WindowFlag::Shadow));
  if (o.visible && o.shown_when_painted && o.popup) {
    // Mapped off screen, its page loads and paints there (the display server keeps what a
    // transparent window drew); it comes on screen with that picture.
    cloak(ref, true);
    gtk_widget_show(win);
    when_painted(ref, kShownWhenPaintedLimitMs, [this, label = o.label] {
      if (Win* w = find(label)) cloak(*w, false);
    });
  } else if (o.visible) {
    gtk_widget_show(win);
  }
  L().info("[webview] window {} created ({})", o.label, url);
  // Announced to every page; the new window's own page has not loaded yet.
  emit(kWebviewCreatedEvent, nlohmann::json{{"label", o.label}}.dump(), nullptr);
  return std::nullopt;
}

void WebKitWindows::Impl::emit(const std::string& event, const std::string& payload,
                               const std::string* only) {
  auto script = event_delivery_script(event, payload, only ? *only : std::string());
  if (!script) {
    L().warn("[webview] event {} not sent: bad name or payload", event);
    return;
  }
  std::vector<std::pair<runtime::WindowId, runtime::WebviewId>> targets;
  {
    auto table = loop.store().borrow();
    for (auto& [id, r] : *table) {
      if (only && r.label != *only) continue;
      for (auto& v : r.webviews) targets.emplace_back(id, v.id);
    }
  }
  for (auto& [window, view] : targets)
    loop.webviews().send(window, view, runtime::WebviewOp::RunScript, *script);
}

void WebKitWindows::Impl::on_loop_event(const runtime::LoopEvent& e) {
  using RK = runtime::WindowEvent::Kind;
  bool destroyed = false;
  if (e.kind == runtime::LoopEvent::Kind::Window) {
    std::optional<WindowEvent> out;
    auto make = [&](WindowEvent::Kind k) -> WindowEvent& {
      return out.emplace(make_event(k, e.label));
    };
    const auto& we = e.window;
    switch (we.kind) {
      case RK::Resized: {
        auto& o = make(WindowEvent::Kind::Resized);
        o.width = int(std::min<std::uint32_t>(we.width, INT32_MAX));
        o.height = int(std::min<std::uint32_t>(we.height, INT32_MAX));
        break;
      }
      case RK::Moved: {
        auto& o = make(WindowEvent::Kind::Moved);
        o.x = we.x, o.y = we.y;
        break;
      }
      case RK::CloseRequested:
        make(WindowEvent::Kind::CloseRequested);
        break;
      case RK::Destroyed:
        destroyed = true;
        make(WindowEvent::Kind::Destroyed);
        break;
      case RK::Focused:
        make(WindowEvent::Kind::Focused).focused = we.focused;
        break;
      case RK::ScaleChanged:
        make(WindowEvent::Kind::ScaleChanged).scale = we.scale;
        break;
      case RK::ThemeChanged:
        make(WindowEvent::Kind::ThemeChanged).theme =
            we.theme == runtime::WindowTheme::Dark ? "dark" : "light";
        break;
      case RK::DragDrop:
        break;
    }
    if (out) listeners.deliver(*out);
  }
  std::vector<std::function<void(const std::string&)>> cbs;
  runtime::LoopCallback app;
  {
    std::lock_guard<std::mutex> l(m);
    if (destroyed) cbs = destroyed_cbs;  // called on a snapshot, with the lock released
    app = app_callback;
  }
  for (auto& cb : cbs) run_guarded("on_destroyed", [&] { cb(e.label); });
  if (app) app(e);
}

void WebKitWindows::Impl::script_async(const std::string& label, const std::string& body,
                                       std::function<void(ScriptResult)> done) {
  Win* w = find(label);
  WebKitWebView* view = w ? view_of(w->view_id) : nullptr;
  if (!view) return done(ScriptError{"window not found: " + label});
  auto* cb = new std::function<void(ScriptResult)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(ScriptResult)>> fn(
            static_cast<std::function<void(ScriptResult)>*>(data));
        run_guarded("script result", [&] {
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(src), res, &err);
          if (!v) {
            std::string msg = err ? err->message : "script failed";
            if (err) g_error_free(err);
            return (*fn)(ScriptError{msg});
          }
          std::string out = "null";
          if (!jsc_value_is_undefined(v)) {
            if (gchar* j = jsc_value_to_json(v, 0)) {
              out = j;
              g_free(j);
            }
          }
          g_object_unref(v);
          (*fn)(out);
        });
      },
      cb);
}

// ---- WebKitWindows ---------------------------------------------------------------------

std::shared_ptr<WebKitWindows> WebKitWindows::create(Config config) {
  static std::shared_ptr<WebKitWindows> instance;
  if (instance) return instance;
  if (!is_main_thread()) panic("WebKitWindows::create must run on the main thread");

  watch_window_scale();
  auto* impl = new Impl();  // lives as long as the process
  fs::path dir = config.data_dir.empty() ? paths::webview_data_dir() : config.data_dir;
  fs::path cache = config.cache_dir.empty() ? paths::webview_cache_dir() : config.cache_dir;
  paths::ensure_private_dir(dir);
  paths::ensure_private_dir(cache);
  // What the pages keep (local storage) is data; what the engine can make again is cache.
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
      "base-data-directory", (dir / "data").c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = new_memory_pressure_settings();
  impl->ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", mgr,
                                              "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(mgr);
  std::vector<std::string> langs;
  auto lang_ptrs = preferred_languages(langs);
  if (!langs.empty()) webkit_web_context_set_preferred_languages(impl->ctx, lang_ptrs.data());
  webkit_web_context_register_uri_scheme(impl->ctx, "lumivane", AssetServer::on_page_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(impl->ctx, "ipc", IpcTransport::on_request, &impl->transport, nullptr);
  webkit_web_context_register_uri_scheme(impl->ctx, "asset", AssetServer::on_request, &impl->assets, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(impl->ctx);
  for (const char* s : {"lumivane", "ipc", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sec, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s);
  }
  g_signal_connect(impl->ctx, "download-started", G_CALLBACK(on_download_started), impl);
  if (GtkSettings* gs = gtk_settings_get_default()) {
    g_signal_connect(gs, "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(on_theme_changed), impl);
    g_signal_connect(gs, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), impl);
    g_signal_connect(gs, "notify::gtk-font-name", G_CALLBACK(on_interface_font_changed), impl);
  }

  impl->ucm = webkit_user_content_manager_new();
  WebKitUserScript* us = webkit_user_script_new(
      init_script(impl->transport.key()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl->ucm, us);
  webkit_user_script_unref(us);
  WebKitUserScript* plugins = webkit_user_script_new(plugin_page_scripts().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl->ucm, plugins);
  webkit_user_script_unref(plugins);

  impl->settings = webkit_settings_new();
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(impl->settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(impl->settings, TRUE);
#endif
  apply_page_settings(impl->settings);
  if (const char* c = g_getenv("LUMIVANE_WEBVIEW_CONSOLE"); c && std::strcmp(c, "1") == 0)
    webkit_settings_set_enable_write_console_messages_to_stdout(impl->settings, TRUE);
  impl->policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  // The program's own folders; the shell adds the save folder and files it hands to pages.
  for (const auto& d : {paths::capture_temp_dir(), paths::capture_captures_dir(), paths::archive_dir()})
    impl->assets.scope().allow_dir(d);
  impl->assets.scope().allow_dir(paths::thumbnails_dir(), AssetKind::thumbnail);

  impl->loop.set_callback([impl](const runtime::LoopEvent& e) { impl->on_loop_event(e); });
  // Raised when the loop runs its first queued work.
  runtime::post([impl] { impl->loop.loop_ready(); });

  instance = std::shared_ptr<WebKitWindows>(new WebKitWindows(impl));
  return instance;
}

runtime::EventLoop& WebKitWindows::event_loop() { return impl_->loop; }

std::optional<WebKitWindows::Ids> WebKitWindows::ids(const std::string& label) {
  auto* impl = impl_;
  return on_main(std::optional<Ids>{}, [impl, label]() -> std::optional<Ids> {
    auto it = impl->windows.find(label);
    if (it == impl->windows.end()) return std::nullopt;
    return Ids{it->second->id, it->second->view_id};
  });
}

void WebKitWindows::set_loop_callback(runtime::LoopCallback cb) {
  std::lock_guard<std::mutex> l(impl_->m);
  impl_->app_callback = std::move(cb);
}

void WebKitWindows::set_ipc_handler(ipc::Handler handler) { impl_->transport.set_handler(std::move(handler)); }
void WebKitWindows::set_ipc_body_caps(ipc::BodyCaps caps) { impl_->transport.set_body_caps(std::move(caps)); }

std::uint64_t WebKitWindows::add_window_listener(std::function<void(const WindowEvent&)> fn) {
  return impl_->listeners.add(std::move(fn));
}
void WebKitWindows::remove_window_listener(std::uint64_t id) { impl_->listeners.remove(id); }

void WebKitWindows::allow_asset_dir(const fs::path& dir, std::optional<AssetKind> kind) {
  impl_->assets.scope().allow_dir(dir, kind);
}
void WebKitWindows::allow_asset_file(const fs::path& file) { impl_->assets.scope().allow_file(file); }
void WebKitWindows::allow_asset_files_in(std::function<fs::path()> current, std::vector<std::string> extensions,
                                         std::function<bool(const fs::path&)> usable) {
  impl_->assets.scope().allow_files_in(std::move(current), std::move(extensions), std::move(usable));
}
std::string WebKitWindows::invoke_key() const { return impl_->transport.key(); }

void WebKitWindows::call_script_async(const std::string& label, const std::string& body,
                                      std::function<void(ScriptResult)> done) {
  auto* impl = impl_;
  auto shared = std::make_shared<std::function<void(ScriptResult)>>(std::move(done));
  if (!runtime::post_or_run([impl, label, body, shared] {
        impl->script_async(label, body, [shared](ScriptResult r) { (*shared)(std::move(r)); });
      }))
    (*shared)(ScriptError{"failed to send message"});
}

ScriptResult WebKitWindows::call_script(const std::string& label, const std::string& body,
                                        std::chrono::milliseconds timeout) {
  if (is_main_thread()) return ScriptError{"call_script would block the main loop"};
  auto p = std::make_shared<std::promise<ScriptResult>>();
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto fut = p->get_future();
  call_script_async(label, body, [p, once](ScriptResult r) {
    if (!once->exchange(true)) p->set_value(std::move(r));
  });
  if (fut.wait_for(timeout) != std::future_status::ready)
    return ScriptError{"timed out waiting for the script result"};
  try {
    return fut.get();
  } catch (const std::future_error&) {
    return ScriptError{"failed to receive message"};
  }
}

Status WebKitWindows::create(const WindowOptions& options) {
  // What the request itself gets wrong is refused here, before any id is taken.
  if (!valid_window_label(options.label))
    return err("Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  if (!options.url.empty() && options.url.front() != '/')
    return err("window url must be a page path such as \"/?mode=toast\"");
  const runtime::WindowId id = runtime::next_window_id();
  if (!impl_->take_label(options.label, id))
    return err("a window with label `" + options.label + "` already exists");
  const runtime::WebviewId view_id = runtime::next_webview_id();
  // Made on the main thread: at once when called there, else queued. A caller on another
  // thread goes on without waiting; what it sends for the window next is queued behind the
  // creation. A creation that fails there is logged, as nobody waits for its answer.
  auto* impl = impl_;
  // Run inline on the main thread, the outcome is known when this returns: a failure is then
  // answered too, so that the caller is never told of a window that does not exist.
  auto inline_failure = std::make_shared<std::optional<std::string>>();
  bool sent = runtime::post_or_run([impl, options, id, view_id, inline_failure] {
    std::optional<std::string> err;
    if (!run_guarded("window creation", [&] { err = impl->create_window(options, id, view_id); }))
      err = "failed to create window";
    if (err) {
      impl->free_label(options.label, id);
      runtime_log().error("{}", *err);
      *inline_failure = err;
    }
  });
  if (!sent) {
    impl_->free_label(options.label, id);
    return err("failed to send message to the webview");
  }
  if (is_main_thread() && *inline_failure) return err(**inline_failure);
  return Status::success();
}

bool WebKitWindows::exists(const std::string& label) {
  auto* impl = impl_;
  return on_main(false, [impl, label] { return impl->find(label) != nullptr; });
}

std::vector<std::string> WebKitWindows::labels() {
  auto* impl = impl_;
  return on_main(std::vector<std::string>{}, [impl] {
    std::vector<std::string> out;
    for (auto& [label, w] : impl->windows) out.push_back(label);
    return out;
  });
}

namespace {

// Work on a window's own state that no window message covers (placement, cloaking).
template <class F>
bool with_window(WebKitWindows::Impl* impl, const std::string& label, F fn) {
  return on_main(false, [impl, label, fn]() mutable {
    Win* w = impl->find(label);
    if (!w) return false;
    return fn(*w);
  });
}

// One window message for the labelled window, carried out before this returns; false when
// the window is unknown or gone.
bool send_window(WebKitWindows::Impl* impl, const std::string& label, runtime::WindowOp op,
                 runtime::WindowPayload payload = {}) {
  return with_window(impl, label, [impl, op, payload](Win& w) mutable {
    return impl->loop.windows().send(w.id, op, std::move(payload));
  });
}

// The same for the window's web view.
bool send_view(WebKitWindows::Impl* impl, const std::string& label, runtime::WebviewOp op,
               runtime::WebviewPayload payload = {}) {
  return with_window(impl, label, [impl, op, payload](Win& w) mutable {
    return impl->loop.webviews().send(w.id, w.view_id, op, std::move(payload));
  });
}

}  // namespace

bool WebKitWindows::show(const std::string& label) {
  return send_window(impl_, label, runtime::WindowOp::Show);
}

bool WebKitWindows::hide(const std::string& label) {
  return send_window(impl_, label, runtime::WindowOp::Hide);
}

bool WebKitWindows::close(const std::string& label) {
  // Destroy, not Close: nobody may keep the window. It runs between events; the window is
  // gone (exists() false) once GTK's destruction has been handled.
  auto* impl = impl_;
  return with_window(impl, label, [impl](Win& w) {
    give_back_keyboard(w.window);
    if (!impl->loop.destroy(w.id)) return false;
    impl->free_label(w.label, w.id);  // a new window of this label may be asked for at once
    return true;
  });
}

bool WebKitWindows::request_close(const std::string& label) {
  auto* impl = impl_;
  return with_window(impl, label, [impl](Win& w) { return impl->loop.close(w.id); });
}

bool WebKitWindows::start_dragging(const std::string& label) {
  return send_window(impl_, label, runtime::WindowOp::StartDragging);
}

std::optional<std::string> WebKitWindows::theme(const std::string& label) {
  if (!exists(label)) return std::nullopt;
  return on_main(std::optional<std::string>{}, [] {
    return std::optional<std::string>(current_theme() == runtime::WindowTheme::Dark ? "dark" : "light");
  });
}

bool WebKitWindows::focus(const std::string& label) {
  return send_window(impl_, label, runtime::WindowOp::SetFocus) &&
         send_view(impl_, label, runtime::WebviewOp::FocusWebview);
}

bool WebKitWindows::set_bounds(const std::string& label, const Rect& r) {
  if (r.w <= 0 || r.h <= 0) return false;
  return with_window(impl_, label, [r](Win& w) {
    if (w.cloaked) {
      w.home = r;  // applied when uncloaked; the size applies now
      resize(w, r.w, r.h, window_scale(w.window));
      return true;
    }
    place(w, r, window_scale(w.window));
    return true;
  });
}

std::optional<Rect> WebKitWindows::bounds(const std::string& label) {
  auto* impl = impl_;
  return on_main(std::optional<Rect>{}, [impl, label]() -> std::optional<Rect> {
    Win* w = impl->find(label);
    if (!w) return std::nullopt;
    return current_bounds(*w);
  });
}

bool WebKitWindows::is_visible(const std::string& label) {
  auto* impl = impl_;
  return on_main(false, [impl, label] {
    Win* w = impl->find(label);
    return w && std::get<bool>(impl->loop.windows().query(w->id, runtime::WindowOp::IsVisible));
  });
}

bool WebKitWindows::is_minimized(const std::string& label) {
  auto* impl = impl_;
  return on_main(false, [impl, label] {
    Win* w = impl->find(label);
    return w && std::get<bool>(impl->loop.windows().query(w->id, runtime::WindowOp::IsMinimized));
  });
}

bool WebKitWindows::unminimize(const std::string& label) {
  return send_window(impl_, label, runtime::WindowOp::Unminimize);
}

std::optional<double> WebKitWindows::scale_factor(const std::string& label) {
  auto* impl = impl_;
  return on_main(std::optional<double>{}, [impl, label]() -> std::optional<double> {
    Win* w = impl->find(label);
    if (!w) return std::nullopt;
    return std::get<double>(impl->loop.windows().query(w->id, runtime::WindowOp::ScaleFactor));
  });
}

bool WebKitWindows::set_always_on_top(const std::string& label, bool on) {
  return send_window(impl_, label, runtime::WindowOp::SetAlwaysOnTop, on);
}

bool WebKitWindows::set_title(const std::string& label, const std::string& title) {
  return send_window(impl_, label, runtime::WindowOp::SetTitle, title);
}

bool WebKitWindows::set_cloaked(const std::string& label, bool cloaked) {
  auto* impl = impl_;
  return with_window(impl_, label, [impl, cloaked](Win& w) {
    impl->cloak(w, cloaked);
    return true;
  });
}

bool WebKitWindows::give_back_focus(const std::string& label) {
  return with_window(impl_, label, [](Win& w) {
    give_back_keyboard(w.window);
    return true;
  });
}

bool WebKitWindows::set_click_through(const std::string& label, bool through) {
  return send_window(impl_, label, runtime::WindowOp::SetIgnoreCursorEvents, through);
}

bool WebKitWindows::hold_keyboard(const std::string& label, bool on) {
  return with_window(impl_, label, [on](Win& w) {
    if (on) return webview::hold_keyboard(w.window);
    release_keyboard_hold(w.window);
    return true;
  });
}

bool WebKitWindows::set_region(const std::string& label, const std::vector<Rect>& rects) {
  return with_window(impl_, label, [rects](Win& w) {
    set_window_region(w.window, rects);
    // In place once the server has it: a screen copy on another connection may follow at once.
    sync_display();
    return true;
  });
}

bool WebKitWindows::navigate(const std::string& label, const std::string& url) {
  std::string full;
  if (url.starts_with('/'))
    full = std::string(kAppOrigin) + url;
  else if (is_app_url(url))
    full = url;
  else
    return false;
  return send_view(impl_, label, runtime::WebviewOp::LoadUrl, full);
}

bool WebKitWindows::set_zoom(const std::string& label, double zoom) {
  if (!std::isfinite(zoom) || zoom <= 0) return false;
  return send_view(impl_, label, runtime::WebviewOp::SetZoom, zoom);
}

bool WebKitWindows::set_backdrop(const std::string& label, unsigned long pixmap, int width, int height) {
  return with_window(impl_, label, [pixmap, width, height](Win& w) {
    return webview::set_backdrop(w.window, w.options.transparent, pixmap, width, height);
  });
}

bool WebKitWindows::hold_page(const std::string& label, double dim) {
  if (!std::isfinite(dim)) return false;
  dim = std::clamp(dim, 0.0, 1.0);
  return with_window(impl_, label, [dim](Win& w) { return webview::hold_page(w.window, dim); });
}

bool WebKitWindows::release_page(const std::string& label) {
  return with_window(impl_, label, [](Win& w) { return webview::release_page(w.window); });
}

namespace {
bool valid_icon(int width, int height, const std::vector<std::uint8_t>& rgba) {
  return width > 0 && height > 0 && width <= 4096 && height <= 4096 &&
         rgba.size() == std::size_t(width) * std::size_t(height) * 4;
}
}  // namespace

bool WebKitWindows::set_icon(const std::string& label, int width, int height,
                             const std::vector<std::uint8_t>& rgba) {
  if (!valid_icon(width, height, rgba)) return false;
  auto icon = std::make_shared<runtime::WindowIcon>(runtime::WindowIcon{width, height, rgba});
  return send_window(impl_, label, runtime::WindowOp::SetIcon, runtime::IconRef(icon));
}

bool WebKitWindows::set_default_icon(int width, int height, const std::vector<std::uint8_t>& rgba) {
  if (!valid_icon(width, height, rgba)) return false;
  auto icon = std::make_shared<runtime::WindowIcon>(runtime::WindowIcon{width, height, rgba});
  auto* impl = impl_;
  return on_main(false, [impl, icon] {
    impl->default_icon = icon;
    return true;
  });
}

bool WebKitWindows::page_responsive(const std::string& label) {
  auto* impl = impl_;
  return on_main(false, [impl, label] {
    Win* w = impl->find(label);
    if (!w || w->page_gone) return false;
    WebKitWebView* v = impl->view_of(w->view_id);
    return v && webkit_web_view_get_is_web_process_responsive(v);
  });
}

bool WebKitWindows::eval(const std::string& label, const std::string& script) {
  return send_view(impl_, label, runtime::WebviewOp::RunScript, script);
}

void WebKitWindows::emit_all(const std::string& event, const std::string& payload_json) {
  auto* impl = impl_;
  runtime::post_or_run([impl, event, payload_json] { impl->emit(event, payload_json, nullptr); });
}

bool WebKitWindows::emit_to(const std::string& label, const std::string& event,
                            const std::string& payload_json) {
  auto* impl = impl_;
  return on_main(false, [impl, label, event, payload_json] {
    if (!impl->find(label)) return false;
    impl->emit(event, payload_json, &label);
    return true;
  });
}

unsigned long WebKitWindows::native_id(const std::string& label) {
  auto* impl = impl_;
  return on_main(0ul, [impl, label]() -> unsigned long {
    Win* w = impl->find(label);
    if (!w) return 0;
    gtk_widget_realize(w->window);
    GdkWindow* g = gtk_widget_get_window(w->window);
    return g && GDK_IS_X11_WINDOW(g) ? gdk_x11_window_get_xid(g) : 0;
  });
}

void WebKitWindows::when_page_painted(const std::string& label, int limit_ms,
                                      std::function<void()> done) {
  auto* impl = impl_;
  runtime::post_or_run([impl, label, limit_ms, done = std::move(done)]() mutable {
    Win* w = impl->find(label);
    if (!w || w->painted) return done();
    impl->when_painted(*w, limit_ms, std::move(done));
  });
}

void WebKitWindows::on_destroyed(std::function<void(const std::string& label)> cb) {
  std::lock_guard<std::mutex> l(impl_->m);
  impl_->destroyed_cbs.push_back(std::move(cb));
}

// ---- free functions --------------------------------------------------------------------

bool valid_window_label(const std::string& label) {
  // Letters and digits of any script ("창_1" is a label); the empty label passes.
  if (!g_utf8_validate(label.data(), static_cast<gssize>(label.size()), nullptr)) return false;
  for (const char* p = label.data(); p < label.data() + label.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == '-' || c == '/' || c == ':' || c == '_' || g_unichar_isalpha(c)) continue;
    const GUnicodeType t = g_unichar_type(c);
    if (t == G_UNICODE_DECIMAL_NUMBER || t == G_UNICODE_LETTER_NUMBER || t == G_UNICODE_OTHER_NUMBER)
      continue;
    return false;
  }
  return true;
}

std::optional<std::string> event_delivery_script(const std::string& event,
                                                 const std::string& payload_json,
                                                 const std::string& target) {
  if (!platform::valid_event_name(event)) return std::nullopt;
  nlohmann::json msg;
  auto payload = json::parse(payload_json);
  if (!payload) return std::nullopt;
  msg["payload"] = std::move(*payload);
  msg["event"] = event;
  if (!target.empty()) msg["target"] = target;
  // ASCII-only JSON is a valid script literal (no U+2028/U+2029 surprises).
  return "window.__lumivane_deliver&&window.__lumivane_deliver(" +
         msg.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace lv::webview
