// When a window's page comes on screen: the wait for its first paint (the page's own promise
// after its load), a view held back until its page's commit, a pre-built window kept off
// the display server until its first reveal, and cloaking (off screen, still mapped).
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/task_runtime.h"
#include "webview/backdrop.h"
#include "webview/scheme_io.h"
#include "webview/windows_impl.h"

namespace lv::webview::detail {

namespace {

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

}  // namespace

void watch_first_paint(Impl* impl, Win& w, WebKitWebView* view) {
  // A window shown once painted is on screen from its first picture.
  if (w.options.shown_when_painted) w.revealed = true;
  else g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), impl);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), impl);
}

void hold_view_for_commit(Impl* impl, Win& w, WebKitWebView* view) {
  gtk_widget_hide(GTK_WIDGET(view));
  w.view_held = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kViewAfterCommitLimitMs,
      [](gpointer p) -> gboolean {
        auto* cell = static_cast<ViewHold*>(p);
        if (Win* w = cell->impl->find(cell->label); w && w->view_held) {
          w->view_held = 0;  // this source ends with the call
          cell->impl->show_view(*w);
        }
        return G_SOURCE_REMOVE;
      },
      new ViewHold{impl, w.label}, [](gpointer p) { delete static_cast<ViewHold*>(p); });
}

}  // namespace lv::webview::detail

namespace lv::webview {

using namespace detail;

void WebKitWindows::Impl::release_caches_soon() {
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

// The engine hands its picture to the toolkit before the page's paint is reported, but the
// toolkit draws it into the window only in its next frame: a window moved on screen before
// that frame arrives empty. So the window shown once painted comes on screen after one more
// drawing of it, which goes to the display server before the move, on the same connection.
void WebKitWindows::Impl::after_next_paint(Win& w, std::function<void()> done) {
  GdkFrameClock* clock = gtk_widget_get_mapped(w.window) ? gtk_widget_get_frame_clock(w.window) : nullptr;
  if (!clock) {
    runtime::post(std::move(done));
    return;
  }
  struct NextPaint {
    std::string label;
    std::function<void()> done;
    GdkFrameClock* clock = nullptr;  // cleared should the window go first
    gulong handler = 0;
    guint timeout = 0;
    void fire() {
      if (timeout) g_source_remove(std::exchange(timeout, 0));
      if (clock) {
        if (handler) g_signal_handler_disconnect(clock, std::exchange(handler, 0));
        g_object_remove_weak_pointer(G_OBJECT(clock), reinterpret_cast<gpointer*>(&clock));
        clock = nullptr;
      }
      if (auto f = std::exchange(done, nullptr)) runtime::post(std::move(f));
    }
  };
  using Held = std::shared_ptr<NextPaint>;
  auto next = std::make_shared<NextPaint>();
  next->label = w.label;
  next->done = std::move(done);
  next->clock = clock;
  g_object_add_weak_pointer(G_OBJECT(clock), reinterpret_cast<gpointer*>(&next->clock));
  auto release = [](gpointer p, GClosure*) { delete static_cast<Held*>(p); };
  next->handler = g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
        Held keep = *static_cast<Held*>(p);
        keep->fire();
      }),
      new Held(next), release, G_CONNECT_AFTER);
  // A frame that does not come (a display that stopped answering) holds the window no longer
  // than this.
  next->timeout = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kNextPaintLimitMs,
      [](gpointer p) -> gboolean {
        Held keep = *static_cast<Held*>(p);
        keep->timeout = 0;  // this source ends with the call
        if (keep->done) L().warn("[webview] {}: no frame drawn in time, showing it as it is", keep->label);
        keep->fire();
        return G_SOURCE_REMOVE;
      },
      new Held(next), [](gpointer p) { delete static_cast<Held*>(p); });
  gtk_widget_queue_draw(w.window);
}

}  // namespace lv::webview
