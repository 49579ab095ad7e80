#pragma once
// Window messages: every query and change of one of the program's native windows, carried
// out on the main thread. The operations are a table (one row per message, in message
// order) over a small windowing back-end, so the real GTK windows and a test fake share one
// dispatcher. A message for a window that is gone is dropped: a waiting query then fails
// with "failed to receive message" instead of getting a made-up value.
#include <any>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/ids.h"
#include "runtime/main_loop.h"
#include "runtime/placement.h"
#include "runtime/resize_borders.h"
#include "runtime/windows_store.h"

namespace lv::runtime {

// The values stay packed, several a line.
// clang-format off
enum class WindowOp : std::uint8_t {
  AddListener, ScaleFactor, InnerPosition, OuterPosition, InnerSize, OuterSize, IsFullscreen,
  IsMinimized, IsMaximized, IsFocused, IsDecorated, IsResizable, IsMaximizable, IsMinimizable,
  IsClosable, IsVisible, Title, CurrentMonitor, PrimaryMonitor, MonitorFromPoint,
  AvailableMonitors, WindowHandle, Theme, IsEnabled, IsAlwaysOnTop, Center,
  RequestUserAttention, SetEnabled, SetResizable, SetMaximizable, SetMinimizable, SetClosable,
  SetTitle, Maximize, Unmaximize, Minimize, Unminimize, Show, Hide, Close, Destroy,
  SetDecorations, SetShadow, SetAlwaysOnBottom, SetAlwaysOnTop, SetVisibleOnAllWorkspaces,
  SetContentProtected, SetSize, SetMinSize, SetMaxSize, SetSizeConstraints, SetPosition,
  SetFullscreen, SetFocus, SetFocusable, SetIcon, SetSkipTaskbar, SetCursorGrab,
  SetCursorVisible, SetCursorIcon, SetCursorPosition, SetIgnoreCursorEvents, SetBadgeCount,
  ReservedText, SetOverlayIcon, SetProgressBar, SetTitleBarStyle, ReservedSetting, SetTheme,
  SetBackgroundColor, StartDragging, StartResizeDragging, RequestRedraw,
};
// clang-format on
inline constexpr std::size_t kWindowOpCount = 73;

// Positions and sizes in physical pixels or logical units (scaled by the window's factor).
struct UnitPosition {
  bool logical = false;
  double x = 0, y = 0;
};
struct UnitSize {
  bool logical = false;
  double width = 0, height = 0;
};
struct UnitLength {
  bool logical = false;
  double value = 0;
};
struct SizeConstraints {
  std::optional<UnitLength> min_width, min_height, max_width, max_height;
};
struct PixelSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};
enum class ResizeEdge {
  East,
  North,
  NorthEast,
  NorthWest,
  South,
  SouthEast,
  SouthWest,
  West
};
enum class AttentionKind {
  Critical,
  Informational
};
enum class WindowTheme {
  Light,
  Dark
};
enum class ProgressStatus {
  None,
  Normal,
  Indeterminate,
  Paused,
  Error
};
struct TaskbarProgress {
  std::optional<ProgressStatus> status;
  std::optional<std::uint64_t> progress;
  std::optional<std::string> desktop_filename;  // not used on this platform
};
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};
struct WindowIcon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
using IconRef = std::shared_ptr<const WindowIcon>;
struct CursorIcon {
  std::uint8_t kind = 0;
};
struct MonitorPoint {
  double x = 0, y = 0;
};
struct BadgeCount {
  std::optional<std::int64_t> count;
  std::optional<std::string> desktop_filename;
};

using MonitorHandle = std::uint64_t;
struct NativeHandle {
  unsigned long window = 0;  // the X11 window id
  void* display = nullptr;   // the X11 Display*
  bool operator==(const NativeHandle&) const = default;
};

// A window listener as the executor defines it (the table only stores it).
struct ListenerEntry {
  std::uint32_t id = 0;
  std::any listener;
};
struct WindowListenerMap {
  std::mutex mutex;
  std::map<std::uint32_t, std::any> by_id;
};

// Stores a listener under its id; one already there is replaced and released (after the lock).
void store_listener(WindowListenerMap& map, ListenerEntry entry);

using WindowPayload =
    std::variant<std::monostate, bool, std::string, std::optional<std::string>, UnitPosition,
                 UnitSize, std::optional<UnitSize>, SizeConstraints, ResizeEdge,
                 std::optional<AttentionKind>, std::optional<WindowTheme>, TaskbarProgress,
                 std::optional<Color>, IconRef, std::optional<IconRef>, CursorIcon,
                 MonitorPoint, BadgeCount, std::uint8_t, ListenerEntry>;

using WindowReply = std::variant<double, bool, std::string, Point, PixelSize,
                                 std::optional<MonitorHandle>, std::vector<MonitorHandle>,
                                 NativeHandle, WindowTheme>;

// One message of a family: the operation, its payload and, for a query, its one-answer
// reply channel (dropping it unanswered fails the waiter).
template <class Op, class Payload, class Reply>
struct Message {
  Op op;
  Payload payload;
  std::shared_ptr<std::promise<Reply>> reply;
};
using WindowMessage = Message<WindowOp, WindowPayload, WindowReply>;

// The opaque native window of the back-end (a GtkWindow* for the GTK executor).
using NativeWindow = void*;

// A web view's place in its window while it keeps its relative bounds: its left, top,
// width and height divided by the window's logical client width, height, width, height.
struct WebviewBounds {
  float x_rate = 0, y_rate = 0, width_rate = 0, height_rate = 0;
};
struct BoundsCell {
  std::mutex mutex;
  std::optional<WebviewBounds> bounds;
};
// The window a web view belongs to now; shared with its callbacks, so a web view moved to
// another window raises its events for the new one.
struct WindowIdCell {
  explicit WindowIdCell(WindowId w) : id(w) {}
  WindowId get() {
    std::lock_guard<std::mutex> l(mutex);
    return id;
  }
  void set(WindowId w) {
    std::lock_guard<std::mutex> l(mutex);
    id = w;
  }

 private:
  std::mutex mutex;
  WindowId id;
};

// Which of a window's web views has the keyboard focus: none, a web view's label, or the
// window marker (the window itself, for windows that host added web views).
struct FocusCell {
  std::mutex mutex;
  std::optional<std::string> value;
};

// Copies share the web view and its cells.
struct WebviewRecord {
  WebviewId id;
  std::string label;
  std::shared_ptr<void> view;  // the platform web view; the last copy releases it
  std::shared_ptr<WindowListenerMap> listeners = std::make_shared<WindowListenerMap>();
  std::shared_ptr<BoundsCell> bounds = std::make_shared<BoundsCell>();
  std::shared_ptr<WindowIdCell> window;  // shared with the web view's callbacks
};

struct WindowRecord {
  std::string label;
  std::vector<WebviewRecord> webviews;  // the one created with the window comes first
  std::shared_ptr<WindowListenerMap> listeners = std::make_shared<WindowListenerMap>();
  std::shared_ptr<FocusCell> focus = std::make_shared<FocusCell>();
  NativeWindow native = nullptr;  // none: messages for the window are dropped
  bool hosts_added_webviews = false;
};
using WindowTable = WindowsStore<WindowRecord>;

// States and settings a window answers or takes as one boolean.
// The values stay packed, several a line.
// clang-format off
enum class WindowFlag {
  Fullscreen, Minimized, Maximized, Focused, Decorated, Resizable, Maximizable, Minimizable,
  Closable, Visible, Enabled, AlwaysOnTop, AlwaysOnBottom, Shadow, ContentProtected, Focusable,
  SkipTaskbar, CursorGrab, CursorVisible, IgnoreCursorEvents,
};
// clang-format on
enum class WindowAction {
  Maximize,
  Unmaximize,
  Minimize,
  Unminimize,
  Show,
  Hide,
  Focus,
  StartDragging,
  RequestRedraw
};
enum class Frame {
  Inner,
  Outer
};
enum class SizeLimit {
  Current,
  Min,
  Max
};

struct MonitorInfo {
  MonitorHandle handle = 0;
  WorkArea bounds;  // physical pixels of the virtual screen
  WorkArea work;
};

// What a windowing toolkit must provide. Main thread only. Failures of the toolkit are the
// back-end's to swallow (the messages report none).
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual double scale_factor(NativeWindow w) = 0;
  virtual Point position(NativeWindow w, Frame f) = 0;
  virtual PixelSize size(NativeWindow w, Frame f) = 0;
  virtual bool flag(NativeWindow w, WindowFlag f) = 0;
  virtual void set_flag(NativeWindow w, WindowFlag f, bool on) = 0;
  virtual void act(NativeWindow w, WindowAction a) = 0;
  virtual std::string title(NativeWindow w) = 0;
  virtual void set_title(NativeWindow w, const std::string& title) = 0;
  virtual MonitorHandle current_monitor(NativeWindow w) = 0;
  virtual MonitorHandle primary_monitor() = 0;
  virtual std::vector<MonitorInfo> monitors() = 0;
  virtual NativeHandle handle(NativeWindow w) = 0;
  virtual WindowTheme theme(NativeWindow w) = 0;
  virtual void set_theme(NativeWindow w, std::optional<WindowTheme> theme) = 0;
  // Leaves the maximized state first.
  virtual void set_position(NativeWindow w, const UnitPosition& p) = 0;
  // In the window's client coordinates.
  virtual void set_cursor_position(NativeWindow w, const UnitPosition& p) = 0;
  virtual void set_size(NativeWindow w, SizeLimit which, const std::optional<UnitSize>& s) = 0;
  virtual void set_size_constraints(NativeWindow w, const SizeConstraints& c) = 0;
  virtual void request_attention(NativeWindow w, std::optional<AttentionKind> kind) = 0;
  virtual void set_icon(NativeWindow w, IconRef icon) = 0;
  virtual void set_cursor_icon(NativeWindow w, std::uint8_t kind) = 0;
  // `value` is already limited to 0..100.
  virtual void set_progress(NativeWindow w, std::optional<ProgressStatus> status,
                            std::optional<std::uint32_t> value) = 0;
  virtual void set_background(NativeWindow w, std::optional<Color> color) = 0;
  virtual void start_resize_drag(NativeWindow w, Edge edge) = 0;
  virtual void attach_resize_borders(NativeWindow w, bool shadow) = 0;
  virtual void detach_resize_borders(NativeWindow w) = 0;
  virtual void refresh_resize_borders(NativeWindow w, bool shadow) = 0;
  // Destroys the native window (its toolkit reports it destroyed afterwards).
  virtual void release(NativeWindow w) = 0;
  // Loop-wide: the pointer's screen position in physical pixels (none without a pointer),
  // and the application's preferred theme (none: follow the system).
  virtual std::optional<std::pair<double, double>> cursor_position() = 0;
  virtual void set_app_theme(std::optional<WindowTheme> theme) = 0;
  // Loop-wide: starts or stops listening for raw pointer and keyboard events of every
  // device, wherever the input goes. A back-end without them does nothing.
  virtual void listen_device_events(bool on) { (void)on; }
};

// One row of a message table: the member, its name, whether it answers on a reply channel,
// its handler and the flag, action, frame or size limit a shared handler works on.
template <class Op, class Call>
struct MessageRow {
  Op op;
  const char* name;
  bool answers;
  void (*run)(Call&);
  int arg = 0;
};

struct WindowCall;
using WindowMessageRow = MessageRow<WindowOp, WindowCall>;
struct WindowCall {
  WindowBackend& backend;
  NativeWindow window;
  WindowListenerMap& listeners;
  WindowMessage& message;
  const WindowMessageRow& row;
};

// The table, indexed by WindowOp.
const WindowMessageRow& window_message_row(WindowOp op);

// Carries out one message on the main thread (see the file comment).
void handle_window_message(const WindowTable& store, WindowId id, WindowMessage message,
                           WindowBackend& backend);

// The hit code a resize drag from `edge` starts with.
Edge resize_edge_code(ResizeEdge edge);
// The monitor holding a point (x, y truncated to 32 bits, saturating, NaN as 0), if any.
std::optional<MonitorHandle> monitor_at(const std::vector<MonitorInfo>& monitors, double x,
                                        double y);

// Sends a message to be handled on the main thread (inline when already there); false when
// the loop is gone.
template <class Msg, class Fn>
bool send_message(Msg msg, Fn handle) {
  auto boxed = std::make_shared<Msg>(std::move(msg));
  return post_or_run([boxed, handle] { handle(std::move(*boxed)); });
}

// Sends a message with a fresh one-answer channel and waits for the answer. The message
// owns the only reference to the channel, so a dropped message (missing target, closed
// loop) fails the wait with "failed to receive message" instead of hanging.
template <class Reply, class Msg, class Fn>
Reply send_and_wait(Msg msg, Fn handle) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto answer = promise->get_future();
  msg.reply = std::move(promise);
  if (!send_message(std::move(msg), std::move(handle))) throw SendError("failed to send message");
  try {
    return answer.get();
  } catch (const std::future_error&) {
    throw SendError("failed to receive message");
  }
}

// Senders, callable from any thread.
class WindowMessenger {
 public:
  WindowMessenger(const WindowTable& store, WindowBackend& backend)
      : store_(&store), backend_(&backend) {}
  // A change; false when the loop is gone. Close and Destroy are refused here (the event
  // loop carries them out itself).
  bool send(WindowId id, WindowOp op, WindowPayload payload = {});
  // A query; waits for the answer. Throws SendError as runtime::call does.
  WindowReply query(WindowId id, WindowOp op, WindowPayload payload = {});
  template <class T>
  T query_as(WindowId id, WindowOp op, WindowPayload payload = {}) {
    return std::get<T>(query(id, op, std::move(payload)));
  }

 private:
  const WindowTable* store_;
  WindowBackend* backend_;
};

}  // namespace lv::runtime
