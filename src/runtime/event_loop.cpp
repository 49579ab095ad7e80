/*
 * Turns native window events and queued requests into events for the application callback and the
 * window's listeners, then acts on their answers. A native event is resolved to a window id,
 * converted, delivered, and only then followed by its side effects: web view resizing, the close
 * procedure, or removal of the record and an exit request once the table is empty. Handlers and
 * the toolkit may re-enter the loop, so each step copies what it needs from the window table and
 * ends the borrow before calling out. Close and exit requests share a prevent signal with their
 * handlers and read the answer after these return.
 */
#include "runtime/event_loop.h"

#include <any>

#include "core/log.h"
#include "core/panic.h"
#include "runtime/log.h"

namespace lv::runtime {
namespace {

// Listeners are called on a snapshot taken under the map's lock, with the lock released, so
// a listener may add or remove listeners of its own window without deadlock.
template <class Fn, class Event>
void call_listeners(WindowListenerMap& map, const Event& e) {
  std::vector<std::any> snapshot;
  {
    std::lock_guard<std::mutex> l(map.mutex);
    for (auto& [id, fn] : map.by_id) snapshot.push_back(fn);
  }
  for (auto& any : snapshot) {
    auto* fn = std::any_cast<Fn>(&any);
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so one
    // mismatched entry does not stop the listeners after it.
    if (!fn) {
      L().warn("a listener of another type was not called");
      continue;
    }
    // An empty function is skipped, and each listener gets a guard of its own.
    if (*fn) run_guarded("window listener", [&] { (*fn)(e); });
  }
}

}  // namespace

// The new label always overwrites the old one, but the window gains focus only if the cell was
// empty. When focus moves from web view "a" to "b" and "b" reports first, this returns false, and
// the later loss of "a" finds "b" in the cell and is ignored, so the window sees no flicker.
bool webview_focus_gained(FocusCell& cell, const std::string& label) {
  std::lock_guard<std::mutex> l(cell.mutex);
  bool was_empty = !cell.value.has_value();
  cell.value = label;
  return was_empty;
}

bool webview_focus_lost(FocusCell& cell, const std::string& label) {
  std::lock_guard<std::mutex> l(cell.mutex);
  if (cell.value && *cell.value != label) return false;  // a sibling or the window has it
  cell.value.reset();
  return true;
}

// The result has three states: true and false are reported as Focused events, while nullopt means
// nothing is to be reported because a web view's label is in the cell. A gain overwrites even such
// a label with the marker.
std::optional<bool> window_focus_changed(FocusCell& cell, bool gained) {
  std::lock_guard<std::mutex> l(cell.mutex);
  if (gained) {
    cell.value = kWindowFocusMarker;
    return true;
  }
  if (!cell.value) return false;
  if (*cell.value == kWindowFocusMarker) {
    cell.value.reset();
    return false;
  }
  return std::nullopt;  // one of its web views has the focus
}

EventLoop::EventLoop(WindowBackend& windows, WebviewBackend& webviews)
    : window_backend_(&windows),
      webview_backend_(&webviews),
      window_messenger_(store_, windows),
      webview_messenger_(store_, windows, webviews) {}

void EventLoop::set_callback(LoopCallback cb) { callback_ = std::move(cb); }
void EventLoop::set_on_exit(std::function<void()> fn) { on_exit_ = std::move(fn); }

void EventLoop::callback(const LoopEvent& e) {
  if (callback_) run_guarded("loop callback", [&] { callback_(e); });
}

void EventLoop::map_native(std::uintptr_t native, WindowId id) {
  std::lock_guard<std::mutex> l(native_mutex_);
  native_ids_[native] = id;
}

// The id is returned by value, so the mutex is free again before the event is handled and handlers
// may cause new windows to be mapped.
std::optional<WindowId> EventLoop::window_for_native(std::uintptr_t native) const {
  std::lock_guard<std::mutex> l(native_mutex_);
  auto it = native_ids_.find(native);
  if (it == native_ids_.end()) return std::nullopt;
  return it->second;
}

void EventLoop::insert_window(WindowId id, WindowRecord record) {
  // The native handle must be read before the record is moved into the store on the next line.
  if (record.native) map_native(reinterpret_cast<std::uintptr_t>(record.native), id);
  store_.insert(id, std::move(record));
}

// Copies the label and shares ownership of the listener map, so delivery needs no borrow and the
// listeners stay alive even if a handler makes the window's record go away.
std::optional<EventLoop::Audience> EventLoop::audience(WindowId id) const {
  auto table = store_.borrow();
  auto it = table->find(id);
  if (it == table->end()) return std::nullopt;
  return Audience{it->second.label, it->second.listeners};
}

LoopEvent EventLoop::Audience::event(const WindowEvent& e) const {
  LoopEvent le;
  le.kind = LoopEvent::Kind::Window;
  le.label = label;
  le.window = e;
  return le;
}

// The callback hears the event before the listeners here; close_procedure uses the reverse order.
void EventLoop::deliver_to_window(WindowId id, const WindowEvent& e) {
  auto to = audience(id);
  if (!to) return;
  callback(to->event(e));
  call_listeners<WindowListener>(*to->listeners, e);
}

void EventLoop::on_native_event(std::uintptr_t native, const NativeWindowEvent& n) {
  if (auto id = window_for_native(native)) on_window_event(*id, n);
}

// The order matters: delivery comes first, while the record still exists, so a Destroyed event can
// still find its label and listeners. Focus bookkeeping follows, and the steps that change the
// table or the window come last.
void EventLoop::on_window_event(WindowId id, const NativeWindowEvent& n) {
  using K = NativeWindowEvent::Kind;

  // The conversion; none reaches neither the callback nor the listeners.
  std::optional<WindowEvent> e;
  {
    // These copies outlive the borrow below, so the back-end and the handlers are called with the
    // store free.
    NativeWindow window = nullptr;
    std::shared_ptr<FocusCell> focus;
    bool hosts = false;
    {
      auto table = store_.borrow();
      auto it = table->find(id);
      if (it == table->end()) return;  // known but gone: no effect at all
      window = it->second.native;
      focus = it->second.focus;
      hosts = it->second.hosts_added_webviews;
    }
    WindowEvent w;
    switch (n.kind) {
      case K::Resized:
        // The size now, not the one the event carried.
        if (window) {
          // The window's native handle is null once its surface has been released, and a resize
          // arriving after that is not reported.
          auto s = window_backend_->size(window, Frame::Inner);
          w.kind = WindowEvent::Kind::Resized;
          w.width = s.width, w.height = s.height;
          e = w;
        }
        break;
      case K::Moved:
        w.kind = WindowEvent::Kind::Moved;
        w.x = n.x, w.y = n.y;
        e = w;
        break;
      case K::Destroyed:
        w.kind = WindowEvent::Kind::Destroyed;
        e = w;
        break;
      case K::FocusGained:
      case K::FocusLost:
        // Other windows learn of focus from their web views.
        if (hosts) {
          if (auto f = window_focus_changed(*focus, n.kind == K::FocusGained)) {
            w.kind = WindowEvent::Kind::Focused;
            w.focused = *f;
            e = w;
          }
        }
        break;
      case K::ScaleChanged:
        w.kind = WindowEvent::Kind::ScaleChanged;
        w.scale = n.scale;
        // Without a native window the scale is still reported, with width and height left at 0.
        if (window) {
          auto s = window_backend_->size(window, Frame::Inner);
          w.width = s.width, w.height = s.height;
        }
        e = w;
        break;
      case K::ThemeChanged:
        w.kind = WindowEvent::Kind::ThemeChanged;
        w.theme = n.theme;
        e = w;
        break;
      case K::CloseRequested:
        break;  // the close procedure delivers it
    }
  }
  if (e) deliver_to_window(id, *e);

  // Whether one of our windows has the focus, for the device-event filter.
  if (n.kind == K::FocusGained || n.kind == K::FocusLost || n.kind == K::Destroyed) {
    // Destroyed counts as a loss of focus too; otherwise a window destroyed while focused would
    // stay in the set and keep filter 1 listening.
    if (n.kind == K::FocusGained) focused_.insert(id);
    else focused_.erase(id);
    apply_device_events();
  }

  switch (n.kind) {
    case K::Resized:
      auto_resize(id);
      break;
    case K::CloseRequested:
      close_procedure(id);
      break;
    case K::Destroyed: {
      // The record is taken only after Destroyed was delivered. If it was the last one, an exit
      // request without a code follows.
      std::optional<WindowRecord> gone = store_.take(id);
      bool empty = store_.borrow()->empty();
      gone.reset();  // its web views go with it, outside the borrow
      if (empty) exit_request(std::nullopt);
      break;
    }
    default:
      // Web views follow the toolkit's theme by themselves.
      break;
  }
}

// Recomputes each web view's bounds from its stored ratios and the current client size. Views
// without stored ratios keep their place. The list is copied so that the back-end runs with the
// store free.
void EventLoop::auto_resize(WindowId id) {
  NativeWindow window = nullptr;
  std::vector<WebviewRecord> views;
  {
    auto table = store_.borrow();
    auto it = table->find(id);
    if (it == table->end() || !it->second.native) return;
    window = it->second.native;
    views = it->second.webviews;
  }
  double scale = window_backend_->scale_factor(window);
  auto client = window_backend_->size(window, Frame::Inner);
  for (auto& v : views) {
    std::lock_guard<std::mutex> l(v.bounds->mutex);
    if (!v.bounds->bounds || !v.view) continue;
    auto r = bounds_from_ratios(*v.bounds->bounds, scale, client.width, client.height);
    if (!r) continue;  // an empty client area keeps the web view where it is
    if (auto placed = webview_backend_->set_bounds(v.view.get(), *r); !placed)
      L().error("failed to autoresize webview: {}", placed.error());
  }
}

void EventLoop::close_procedure(WindowId id) {
  auto to = audience(id);
  if (!to) return;
  // Copies of the signal share one state, so the copy inside the event answers this one. The first
  // answer wins: if a listener calls prevent(true) and the callback then prevent(false), the
  // window stays open.
  PreventSignal signal;
  WindowEvent e;
  e.kind = WindowEvent::Kind::CloseRequested;
  e.close = signal;
  call_listeners<WindowListener>(*to->listeners, e);
  callback(to->event(e));
  if (!signal.prevented()) release_window_surface(id);
}

void EventLoop::release_window_surface(WindowId id) {
  NativeWindow native = nullptr;
  {
    auto table = store_.borrow_mut();
    auto it = table->find(id);
    if (it == table->end()) return;
    // Swapping in null makes a second release of the same window do nothing, for example a queued
    // destroy after a close. The record stays in the table until Destroyed arrives.
    native = std::exchange(it->second.native, nullptr);
  }
  // Destroyed with the store free: the toolkit reports the destruction from inside.
  if (native) window_backend_->release(native);
}

// The code is empty when the request comes from the last window going away. The signal is read
// after the callback returns, so an answer given later has no effect.
void EventLoop::exit_request(std::optional<int> code) {
  PreventSignal signal;
  LoopEvent le;
  le.kind = LoopEvent::Kind::ExitRequested;
  le.exit_code = code;
  le.exit = signal;
  callback(le);
  if (!signal.prevented() && on_exit_) on_exit_();
}

bool EventLoop::request_exit(std::optional<int> code) {
  // Posted even from the main thread, so a handler that asks for exit returns before the request
  // is processed. The result tells only whether it was queued.
  return post([this, code] { exit_request(code); });
}

bool EventLoop::close(WindowId id) {
  return post([this, id] { close_procedure(id); });
}

bool EventLoop::destroy(WindowId id) {
  return post([this, id] { release_window_surface(id); });
}

bool EventLoop::deliver_window_event(WindowId window, WebviewId webview, WebviewWindowEvent e) {
  return post(
      [this, window, webview, e = std::move(e)] { handle_window_event(window, webview, e); });
}

bool EventLoop::deliver_webview_event(WindowId window, WebviewId webview, FileDropEvent e) {
  return post(
      [this, window, webview, e = std::move(e)] { handle_webview_event(window, webview, e); });
}

void EventLoop::handle_window_event(WindowId window, WebviewId, const WebviewWindowEvent& e) {
  WindowEvent w;
  // Focus takes precedence if both fields are set; with neither set, nothing is delivered.
  if (e.focused) {
    w.kind = WindowEvent::Kind::Focused;
    w.focused = *e.focused;
  } else if (e.drop) {
    w.kind = WindowEvent::Kind::DragDrop;
    w.drop = *e.drop;
  } else {
    return;
  }
  deliver_to_window(window, w);
}

void EventLoop::handle_webview_event(WindowId window, WebviewId webview, const FileDropEvent& e) {
  std::string label;
  std::shared_ptr<WindowListenerMap> listeners;
  {
    auto table = store_.borrow();
    auto it = table->find(window);
    if (it == table->end()) return;
    for (auto& v : it->second.webviews)
      if (v.id == webview) {
        label = v.label;
        listeners = v.listeners;
      }
  }
  // A null pointer here means that no web view with this id was found in the window.
  if (!listeners) return;
  LoopEvent le;
  le.kind = LoopEvent::Kind::Webview;
  le.label = label;
  le.webview = e;
  callback(le);
  call_listeners<WebviewListener>(*listeners, e);
}

std::pair<double, double> EventLoop::cursor_position() {
  // There are two ways to fail: call() throws by itself when the job cannot be sent or answered,
  // and an empty answer from the back-end is turned into a SendError below.
  auto p = call([this] { return window_backend_->cursor_position(); });
  if (!p) throw SendError("failed to send message");
  return *p;
}

bool EventLoop::set_app_theme(std::optional<WindowTheme> theme) {
  return post_or_run([this, theme] { window_backend_->set_app_theme(theme); });
}

bool EventLoop::set_device_event_filter(std::uint8_t filter) {
  if (filter > 2) return false;
  // The value is stored inside the job, so from another thread device_event_filter() may still
  // return the old one after this returns true.
  return post_or_run([this, filter] {
    device_filter_.store(filter);
    apply_device_events();
  });
}

void EventLoop::apply_device_events() {
  const std::uint8_t filter = device_filter_.load();
  // With filter 1, listening starts when the focused set gets its first window and stops when it
  // becomes empty.
  const bool on = filter == 2 || (filter == 1 && !focused_.empty());
  // The remembered state starts out empty, which equals neither true nor false, so the first call
  // always reaches the back-end, even to switch listening off.
  if (listening_device_events_ == on) return;
  listening_device_events_ = on;
  window_backend_->listen_device_events(on);  // a refusal of the system is dropped there
}

bool EventLoop::send_user_event(std::any payload) {
  return post([this, payload = std::move(payload)] {
    LoopEvent le;
    le.kind = LoopEvent::Kind::UserEvent;
    le.user = payload;
    callback(le);
  });
}

bool EventLoop::add_webview(WindowId window, WebviewMaker make) {
  return post_or_run([this, window, make = std::move(make)] {
    NativeWindow native = nullptr;
    std::shared_ptr<FocusCell> focus;
    {
      auto table = store_.borrow();
      auto it = table->find(window);
      if (it == table->end() || !it->second.native) return;  // dropped unrun
      native = it->second.native;
      focus = it->second.focus;
    }
    auto made = make(native, focus);  // may send messages of its own, which run inline
    if (!made) return L().error("{}", made.error());
    // Declared before the borrow, so on the early return below the borrow ends first and the web
    // view is destroyed with the store free.
    auto record = std::move(*made);
    auto table = store_.borrow_mut();
    // The window is looked up again because `make` ran without a borrow and may have changed the
    // table, which makes the earlier iterator unusable.
    auto it = table->find(window);
    if (it == table->end()) return;  // closed meanwhile: the new web view goes with `record`
    it->second.webviews.push_back(std::move(record));
    // From now on on_window_event passes this window's native focus changes through the focus
    // cell.
    it->second.hosts_added_webviews = true;
  });
}

Status EventLoop::create_raw_window(WindowId id, std::string label, RawWindowBuilder build) {
  try {
    // Capturing by reference is fine because call() returns only after the job has run or been
    // dropped. Its SendError becomes an error status for the caller.
    return call([&]() -> Status {
      auto built = build();
      if (!built) return err("failed to create window: " + built.error());
      WindowRecord r;
      r.label = std::move(label);
      r.native = *built;
      insert_window(id, std::move(r));
      return Status::success();
    });
  } catch (const SendError& e) {
    return err(e.what());
  }
}

void EventLoop::loop_ready() {
  LoopEvent le;
  le.kind = LoopEvent::Kind::LoopReady;
  callback(le);
}

}  // namespace lv::runtime
