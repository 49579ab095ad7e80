#pragma once
// The event loop's own handling: native window events and the queued kinds that never run
// inline (exit requests, Close, Destroy, events raised by web views) become events for the
// application callback and the windows' listeners, and keep the windows table in step with
// closing and destroyed windows. Everything here runs on the main thread; the toolkit glue
// turns its signals into NativeWindowEvent values and queues them here.
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "runtime/webview_messages.h"
#include "runtime/window_messages.h"

namespace lv::runtime {

// A file drag over a web view. Positions are physical pixels.
struct FileDropEvent {
  enum class Kind {
    Enter,
    Over,
    Drop,
    Leave
  };
  Kind kind = Kind::Leave;
  std::vector<std::string> paths;                     // Enter and Drop
  std::optional<std::pair<double, double>> position;  // none for Leave
  bool operator==(const FileDropEvent&) const = default;
};

// One answer from whoever handles an event; the first answer counts. No answer means the
// close or exit goes ahead.
class PreventSignal {
 public:
  void prevent(bool keep = true) const {
    std::lock_guard<std::mutex> l(s_->m);
    if (!s_->answer) s_->answer = keep;
  }
  bool prevented() const {
    std::lock_guard<std::mutex> l(s_->m);
    return s_->answer.value_or(false);
  }

 private:
  struct State {
    std::mutex m;
    std::optional<bool> answer;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

struct WindowEvent {
  enum class Kind {
    Resized,
    Moved,
    CloseRequested,
    Destroyed,
    Focused,
    ScaleChanged,
    DragDrop,
    ThemeChanged
  };
  Kind kind = Kind::Destroyed;
  std::uint32_t width = 0, height = 0;     // Resized; ScaleChanged: the new inner size
  std::int32_t x = 0, y = 0;               // Moved
  bool focused = false;                    // Focused
  double scale = 1.0;                      // ScaleChanged
  WindowTheme theme = WindowTheme::Light;  // ThemeChanged
  FileDropEvent drop;                      // DragDrop
  std::optional<PreventSignal> close;      // CloseRequested
};
using WindowListener = std::function<void(const WindowEvent&)>;
using WebviewListener = std::function<void(const FileDropEvent&)>;

// What the application callback receives.
struct LoopEvent {
  enum class Kind {
    LoopReady,
    ExitRequested,
    Window,
    Webview,
    UserEvent
  };
  Kind kind = Kind::LoopReady;
  std::optional<int> exit_code;       // ExitRequested
  std::optional<PreventSignal> exit;  // ExitRequested
  std::string label;                  // Window, Webview
  WindowEvent window;                 // Window
  FileDropEvent webview;              // Webview
  std::any user;                      // UserEvent: the application's own payload, unchanged
};
using LoopCallback = std::function<void(const LoopEvent&)>;

// What the toolkit reports of one of its windows.
struct NativeWindowEvent {
  enum class Kind {
    Resized,
    Moved,
    CloseRequested,
    Destroyed,
    FocusGained,
    FocusLost,
    ScaleChanged,
    ThemeChanged
  };
  Kind kind = Kind::Destroyed;
  std::uint32_t width = 0, height = 0;  // Resized: the size the toolkit reported
  std::int32_t x = 0, y = 0;            // Moved
  double scale = 1.0;                   // ScaleChanged
  WindowTheme theme = WindowTheme::Light;
};

// The window event a web view raises for its window.
struct WebviewWindowEvent {
  std::optional<bool> focused;
  std::optional<FileDropEvent> drop;
};

// The focus cell's rules. The marker stands for the window itself; it holds a character no
// label may contain, so it never equals a label.
inline constexpr const char* kWindowFocusMarker = "__lv_window?__";
// A web view took the focus: true when its window gains the focus with it.
bool webview_focus_gained(FocusCell& cell, const std::string& label);
// A web view lost the focus: true when its window loses the focus with it.
bool webview_focus_lost(FocusCell& cell, const std::string& label);
// A window that hosts added web views gained or lost the focus itself: the Focused value to
// report, if any.
std::optional<bool> window_focus_changed(FocusCell& cell, bool gained);

class EventLoop {
 public:
  EventLoop(WindowBackend& windows, WebviewBackend& webviews);
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  WindowTable& store() { return store_; }
  WindowMessenger& windows() { return window_messenger_; }
  WebviewMessenger& webviews() { return webview_messenger_; }
  WindowBackend& window_backend() { return *window_backend_; }

  // The application callback; set once before the loop runs.
  void set_callback(LoopCallback cb);
  // Called when an exit request was not prevented (ends the toolkit's loop).
  void set_on_exit(std::function<void()> fn);

  // Native identifiers (the toolkit's handle as a number) to window ids. An identifier
  // used again for a new window maps to the new one; entries are never removed.
  void map_native(std::uintptr_t native, WindowId id);
  std::optional<WindowId> window_for_native(std::uintptr_t native) const;

  // Main thread: enters a created window (with its web views) under its id.
  void insert_window(WindowId id, WindowRecord record);

  // Main thread: one event of a native window, by its identifier or (resolved while the
  // native window still existed) by its id.
  void on_native_event(std::uintptr_t native, const NativeWindowEvent& e);
  void on_window_event(WindowId id, const NativeWindowEvent& e);

  // Always queued, from any thread; false when the loop is gone.
  bool request_exit(std::optional<int> code);
  bool close(WindowId id);
  bool destroy(WindowId id);
  bool deliver_window_event(WindowId window, WebviewId webview, WebviewWindowEvent e);
  bool deliver_webview_event(WindowId window, WebviewId webview, FileDropEvent e);
  // An event of the application's own, handed to the callback as a UserEvent between
  // events of the loop: always queued, also from the main thread.
  bool send_user_event(std::any payload);
  // Main thread, when the loop starts. (No event marks its end: the program ends the
  // process on the exit request.)
  void loop_ready();

  // Loop-wide operations, from any thread. The cursor position throws SendError ("failed
  // to send message") when the pointer cannot be read.
  std::pair<double, double> cursor_position();
  bool set_app_theme(std::optional<WindowTheme> theme);
  // Raw device events (pointer and keyboard input wherever it goes): 0 never, 1 only while
  // one of the program's windows has the focus, 2 always. The windowing back-end listens
  // for them accordingly, and again as the focus comes and goes; the loop itself does
  // nothing with them. A value above 2 is refused (false) and changes nothing.
  bool set_device_event_filter(std::uint8_t filter);
  std::uint8_t device_event_filter() const { return device_filter_.load(); }

  // Adds a web view to an existing window: `make` runs on the main thread, with the store
  // free, given the window's native window and focus cell, and answers the record or an
  // error (logged). The record goes at the end of the window's list, and the window then
  // takes focus events itself. A window that is missing, or goes while `make` runs, gets
  // no web view.
  using WebviewMaker = std::function<Result<WebviewRecord>(NativeWindow, std::shared_ptr<FocusCell>)>;
  bool add_webview(WindowId window, WebviewMaker make);
  // A native window without a web view, entered under `id`; an error when the toolkit
  // cannot build it (the table is then unchanged).
  using RawWindowBuilder = std::function<Result<NativeWindow>()>;
  Status create_raw_window(WindowId id, std::string label, RawWindowBuilder build);

  // Takes the native window out of the record and destroys it; the record itself stays
  // until the toolkit reports the window destroyed.
  void release_window_surface(WindowId id);

 private:
  // Who hears of a window's events: its label (for the callback) and its listeners.
  struct Audience {
    std::string label;
    std::shared_ptr<WindowListenerMap> listeners;
    LoopEvent event(const WindowEvent& e) const;
  };
  std::optional<Audience> audience(WindowId id) const;
  void callback(const LoopEvent& e);
  void deliver_to_window(WindowId id, const WindowEvent& e);
  void close_procedure(WindowId id);
  void exit_request(std::optional<int> code);
  void auto_resize(WindowId id);
  void handle_window_event(WindowId window, WebviewId webview, const WebviewWindowEvent& e);
  void handle_webview_event(WindowId window, WebviewId webview, const FileDropEvent& e);
  // Main thread: listens for raw device events when the filter and the focus ask for it.
  void apply_device_events();

  WindowBackend* window_backend_;
  WebviewBackend* webview_backend_;
  WindowTable store_;
  WindowMessenger window_messenger_;
  WebviewMessenger webview_messenger_;
  mutable std::mutex native_mutex_;
  std::map<std::uintptr_t, WindowId> native_ids_;
  LoopCallback callback_;
  std::function<void()> on_exit_;
  std::atomic<std::uint8_t> device_filter_{0};
  std::set<WindowId> focused_;                     // main thread: our windows with the focus
  std::optional<bool> listening_device_events_;  // main thread: what the back-end was told
};

}  // namespace lv::runtime
