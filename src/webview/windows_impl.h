#pragma once
// What the window service's own files share (not for other areas): the service's state
// (`WebKitWindows::Impl`), its record of each window (`Win`) and of each wait for a page's
// first paint, and the steps its files hand each other. Main thread only, unless a member
// says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/result.h"
#include "platform/facilities.h"
#include "runtime/event_loop.h"
#include "runtime/listeners.h"
#include "runtime/main_loop.h"
#include "webview/asset_server.h"
#include "webview/gtk_window_backend.h"
#include "webview/ipc_transport.h"
#include "webview/scheme_io.h"
#include "webview/webkit_webview_backend.h"
#include "webview/webkit_windows.h"

namespace lv::webview::detail {

using platform::Rect;
using platform::WindowOptions;

inline auto& L() { return webview_log(); }

// The event-loop runtime's own log, for what goes wrong on the main thread unasked.
inline auto& runtime_log() {
  static auto& l = log::target("event_loop_runtime");
  return l;
}

// Announces every new web view to all pages, with {"label": …}.
inline constexpr const char* kWebviewCreatedEvent = "lumivane://webview-created";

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
inline constexpr std::uint32_t kHideOnCloseListener = UINT32_MAX;

// How long a window shown once painted waits for its page before it shows anyway.
inline constexpr int kShownWhenPaintedLimitMs = 5000;
// How long such a window, once painted, waits for the toolkit to draw it before it shows.
inline constexpr guint kNextPaintLimitMs = 1000;
// How long a window's view waits for its page's commit before it is shown anyway.
inline constexpr guint kViewAfterCommitLimitMs = 1500;

// Set on a web view whose page has gone full screen. The engine's entry into full screen
// waits for the page's next frame, holding the page and, through it, calls into the view;
// the page may only answer after the view has been destroyed, when the engine's process
// ends. So such a view object is kept for the rest of the run once it is destroyed (its page
// is closed then): freed, the engine's late call would read it after it is gone.
inline constexpr const char* kWentFullscreenKey = "lv-went-fullscreen";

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


}  // namespace lv::webview::detail

namespace lv::webview {

struct WebKitWindows::Impl {
  using Win = detail::Win;
  using WindowOptions = platform::WindowOptions;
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

  // GDK's window scale as last published (watch_window_scale), for every area to read.
  std::shared_ptr<platform::WindowScale> scale = std::make_shared<platform::WindowScale>();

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
  void release_caches_soon();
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
  // Calls `done` once the toolkit has drawn the window again, with what its view holds now.
  void after_next_paint(Win& w, std::function<void()> done);
  void emit(const std::string& event, const std::string& payload, const std::string* only);
  void script_async(const std::string& label, const std::string& body,
                    std::function<void(ScriptResult)> done);

  // The schemes' servers. Declared last: their threads finish their queues while
  // everything above still exists.
  AssetServer assets{[this](WebKitWebView* v) { return label_of_view(v); }};
  IpcTransport transport{[this](WebKitWebView* v) { return label_of_view(v); }};
};

}  // namespace lv::webview

namespace lv::webview::detail {

using Impl = WebKitWindows::Impl;

// ---- window signals (window_signals.cpp) ----
// The page-facing signals of a new web view: navigation, permissions, its process's end, the
// engine's menu.
void connect_view_signals(Impl* impl, WebKitWebView* view);
// The view's focus becomes the window's focus events; the window follows the page into and
// out of full screen.
void follow_view_focus_and_fullscreen(Impl* impl, WebKitWebView* view, const std::string& label,
                                      runtime::WebviewId view_id,
                                      const std::shared_ptr<runtime::FocusCell>& focus_cell,
                                      const std::shared_ptr<runtime::WindowIdCell>& window);
// The window's own: close, configure, focus, scale, destroy.
void connect_window_signals(Impl* impl, GtkWidget* window);
// The service's reactions to the desktop's theme, font and downloads.
void connect_context_signals(Impl* impl);

// ---- first paint (window_reveal.cpp) ----
// Follows the view's loading to its first paint; a window not shown once painted keeps its
// page off the display server until its first reveal.
void watch_first_paint(Impl* impl, Win& w, WebKitWebView* view);
// Keeps the view off screen until its page's commit (or the time limit).
void hold_view_for_commit(Impl* impl, Win& w, WebKitWebView* view);

// ---- scale, theme and placement (window_screen.cpp) ----
runtime::WindowTheme current_theme();
// Publishes GDK's window scale into impl->scale now and whenever a monitor's changes.
void watch_window_scale(Impl* impl);
int window_scale(GtkWidget* w);
int primary_scale();
// A window without `bounds`: its asked size, clamped to its minimum, in the primary
// monitor's work area (physical pixels).
Rect initial_bounds(Impl& impl, const WindowOptions& o, int scale);
void resize(Win& w, int width, int height, int scale);
void place(Win& w, const Rect& r, int scale);
// GTK's own move waits for its next layout; the X window moves with this request.
void move_now(Win& w, int x, int y);
Rect current_bounds(Win& w);

// A window operation's answer: an error naming the operation and the window when `fn`
// (true when done) did not do it.
template <class F>
Status window_op_status(const char* op, const std::string& label, F&& fn) {
  if (fn()) return Status::success();
  return err(std::string(op) + ": not done for window \"" + label + "\"");
}

}  // namespace lv::webview::detail
