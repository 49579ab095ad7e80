/*
 * Carries out window operations through a table whose rows name a handler and an optional integer
 * argument. WindowMessenger builds the message; on delivery, handle_window_message takes the
 * native window and listener map from the store, ends the borrow and runs the row against the
 * back-end. Queries answer through the message's reply, and changes take their value from its
 * payload or from the row. Changes to the resizable, decorated and shadow flags also keep the
 * window's resize borders in step. Listener storage, monitor look-up by point and the translation
 * of resize edges live here too.
 */
#include "runtime/window_messages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/panic.h"

namespace lv::runtime {
namespace {

void reply(WindowCall& c, WindowReply value) {
  // A requester that stopped waiting only loses the answer.
  if (c.message.reply) c.message.reply->set_value(std::move(value));
}

// Null when the message holds another type. The handlers then return without acting, and a query
// such as monitor_from_point gives no answer.
template <class T>
T* payload(WindowCall& c) {
  return std::get_if<T>(&c.message.payload);
}

// Meaningful just on rows whose argument was written with F(); other rows use the same integer for
// a different enum.
WindowFlag flag_of(WindowCall& c) { return static_cast<WindowFlag>(c.row.arg); }

// Queries.
void scale(WindowCall& c) { reply(c, c.backend.scale_factor(c.window)); }
// One handler for the inner and outer position; the row's argument names the frame. size() works
// the same way.
void position(WindowCall& c) {
  reply(c, c.backend.position(c.window, static_cast<Frame>(c.row.arg)));
}
void size(WindowCall& c) { reply(c, c.backend.size(c.window, static_cast<Frame>(c.row.arg))); }
void flag(WindowCall& c) { reply(c, c.backend.flag(c.window, flag_of(c))); }
void title(WindowCall& c) { reply(c, c.backend.title(c.window)); }
// Replies with the same optional type as monitor_from_point, so a caller can unpack every
// single-monitor query alike.
void current_monitor(WindowCall& c) {
  reply(c, std::optional<MonitorHandle>(c.backend.current_monitor(c.window)));
}
void primary_monitor(WindowCall& c) {
  reply(c, std::optional<MonitorHandle>(c.backend.primary_monitor()));
}
// A point outside all monitors is answered with an empty optional, so the caller is not left
// without a reply.
void monitor_from_point(WindowCall& c) {
  if (auto* p = payload<MonitorPoint>(c)) reply(c, monitor_at(c.backend.monitors(), p->x, p->y));
}
// Keeps the order of the back-end's list and passes on the handles alone.
void available_monitors(WindowCall& c) {
  std::vector<MonitorHandle> out;
  for (auto& m : c.backend.monitors()) out.push_back(m.handle);
  reply(c, std::move(out));
}
void handle(WindowCall& c) { reply(c, c.backend.handle(c.window)); }
void theme(WindowCall& c) { reply(c, c.backend.theme(c.window)); }

// Changes.
void add_listener(WindowCall& c) {
  if (auto* e = payload<ListenerEntry>(c)) store_listener(c.listeners, std::move(*e));
}

// Keeps the rule that a window has resize borders of its own only while it is resizable and
// undecorated. When one of these flags changes, the other is read from the back-end: making an
// undecorated window resizable attaches the borders, while making a decorated one resizable does
// nothing. The shadow state goes along because it changes the band's shape, as band_region shows.
void resize_border_upkeep(WindowCall& c, WindowFlag f, bool on) {
  auto& b = c.backend;
  auto w = c.window;
  if (f == WindowFlag::Shadow) {
    b.refresh_resize_borders(w, on);
  } else if (f == WindowFlag::Resizable) {
    // Switching resizable off detaches without looking at the decorations, since neither case
    // leaves a reason for borders.
    if (!on) b.detach_resize_borders(w);
    else if (!b.flag(w, WindowFlag::Decorated)) b.attach_resize_borders(w, b.flag(w, WindowFlag::Shadow));
  } else if (f == WindowFlag::Decorated) {
    if (on) b.detach_resize_borders(w);
    else if (b.flag(w, WindowFlag::Resizable)) b.attach_resize_borders(w, b.flag(w, WindowFlag::Shadow));
  }
}

// Shared by all on/off rows. The flag is set before the borders are adjusted, and for flags other
// than Shadow, Resizable and Decorated the second step does nothing.
void set_flag(WindowCall& c) {
  auto* on = payload<bool>(c);
  if (!on) return;
  c.backend.set_flag(c.window, flag_of(c), *on);
  resize_border_upkeep(c, flag_of(c), *on);
}
void act(WindowCall& c) { c.backend.act(c.window, static_cast<WindowAction>(c.row.arg)); }
// Accepts an operation that has no effect here, so its row still exists and the table keeps its
// order.
void none(WindowCall&) {}
// Close and Destroy are turned away by WindowMessenger::send; one that reaches the table by
// another way stops with a panic naming the operation.
void refuse(WindowCall& c) {
  panic(std::string("cannot handle `WindowMessage::") + c.row.name + "` on the main thread");
}

// Finds the window's monitor in the list to get its work area, then centres the outer frame. A
// frame of 800 x 600 in a work area of 1920 x 1040 at the origin goes to (560, 220). If no listed
// monitor matches, the window stays where it is.
void center(WindowCall& c) {
  auto& b = c.backend;
  auto mon = b.current_monitor(c.window);
  for (auto& m : b.monitors()) {
    if (m.handle != mon) continue;
    auto sz = b.size(c.window, Frame::Outer);
    // The size is unsigned but the arithmetic takes signed values: without the cap, a width above
    // INT32_MAX would turn negative in the cast.
    auto to = center_in_work_area(static_cast<std::int32_t>(std::min<std::uint32_t>(sz.width, INT32_MAX)),
                                  static_cast<std::int32_t>(std::min<std::uint32_t>(sz.height, INT32_MAX)),
                                  m.work);
    // The `false` marks the coordinates as physical, the unit of the work area.
    b.set_position(c.window, UnitPosition{false, double(to.x), double(to.y)});
    return;
  }
}
// A window that is focused and not minimized already has the user's attention, so the request is
// dropped; one that is focused yet minimized still makes it. An empty kind is a valid payload and
// is passed on, unlike a payload of another type.
void attention(WindowCall& c) {
  auto* kind = payload<std::optional<AttentionKind>>(c);
  if (!kind) return;
  if (c.backend.flag(c.window, WindowFlag::Focused) &&
      !c.backend.flag(c.window, WindowFlag::Minimized))
    return;
  c.backend.request_attention(c.window, *kind);
}
// Acts only on a window that is visible, not minimized and not yet focused, so asking for focus
// never tries to reveal a hidden window.
void set_focus(WindowCall& c) {
  auto& b = c.backend;
  if (b.flag(c.window, WindowFlag::Visible) && !b.flag(c.window, WindowFlag::Minimized) &&
      !b.flag(c.window, WindowFlag::Focused))
    b.act(c.window, WindowAction::Focus);
}
void set_title(WindowCall& c) {
  if (auto* t = payload<std::string>(c)) c.backend.set_title(c.window, *t);
}
// Accepts a plain size or an optional one. The row's argument says whether it is the current size,
// the minimum or the maximum, and an empty optional reaches the back-end as such.
void set_size(WindowCall& c) {
  auto which = static_cast<SizeLimit>(c.row.arg);
  if (auto* s = payload<UnitSize>(c)) c.backend.set_size(c.window, which, *s);
  else if (auto* o = payload<std::optional<UnitSize>>(c)) c.backend.set_size(c.window, which, *o);
}
void set_constraints(WindowCall& c) {
  if (auto* k = payload<SizeConstraints>(c)) c.backend.set_size_constraints(c.window, *k);
}
void set_position(WindowCall& c) {
  if (auto* p = payload<UnitPosition>(c)) c.backend.set_position(c.window, *p);
}
void set_cursor_position(WindowCall& c) {
  if (auto* p = payload<UnitPosition>(c)) c.backend.set_cursor_position(c.window, *p);
}
void set_icon(WindowCall& c) {
  if (auto* i = payload<IconRef>(c)) c.backend.set_icon(c.window, *i);
}
void set_cursor_icon(WindowCall& c) {
  if (auto* k = payload<CursorIcon>(c)) c.backend.set_cursor_icon(c.window, k->kind);
}
// An absent value stays absent, so the status can change without a number.
void progress(WindowCall& c) {
  auto* p = payload<TaskbarProgress>(c);
  if (!p) return;
  std::optional<std::uint32_t> value;
  // Capped before it is narrowed to 32 bits, so a huge value cannot wrap to a small one: 250 and
  // 5000000000 both become 100.
  if (p->progress) value = static_cast<std::uint32_t>(std::min<std::uint64_t>(*p->progress, 100));
  c.backend.set_progress(c.window, p->status, value);
}
// An empty optional is handed on as a setting in its own right; only a payload of another type is
// ignored.
void set_theme(WindowCall& c) {
  if (auto* t = payload<std::optional<WindowTheme>>(c)) c.backend.set_theme(c.window, *t);
}
void set_background(WindowCall& c) {
  if (auto* col = payload<std::optional<Color>>(c)) c.backend.set_background(c.window, *col);
}
// The back-end expects the numeric edge codes of resize_borders.h, so the message's own enum is
// translated first.
void resize_drag(WindowCall& c) {
  if (auto* e = payload<ResizeEdge>(c)) c.backend.start_resize_drag(c.window, resize_edge_code(*e));
}

// F and A turn a flag or action into the integer a row stores; flag_of and act cast it back.
constexpr int F(WindowFlag f) { return static_cast<int>(f); }
constexpr int A(WindowAction a) { return static_cast<int>(a); }
constexpr int In = static_cast<int>(Frame::Inner), Out = static_cast<int>(Frame::Outer);

using O = WindowOp;
using WF = WindowFlag;
using WA = WindowAction;
// Indexed directly by the operation's numeric value, so a new operation needs its row at the
// matching place. The boolean is true on the rows that answer a query. Rows sharing a handler
// differ in the last argument, which must come from the enum that handler casts to.
constexpr std::array<WindowMessageRow, kWindowOpCount> kRows{{
    {O::AddListener, "AddListener", false, add_listener},
    {O::ScaleFactor, "ScaleFactor", true, scale},
    {O::InnerPosition, "InnerPosition", true, position, In},
    {O::OuterPosition, "OuterPosition", true, position, Out},
    {O::InnerSize, "InnerSize", true, size, In},
    {O::OuterSize, "OuterSize", true, size, Out},
    {O::IsFullscreen, "IsFullscreen", true, flag, F(WF::Fullscreen)},
    {O::IsMinimized, "IsMinimized", true, flag, F(WF::Minimized)},
    {O::IsMaximized, "IsMaximized", true, flag, F(WF::Maximized)},
    {O::IsFocused, "IsFocused", true, flag, F(WF::Focused)},
    {O::IsDecorated, "IsDecorated", true, flag, F(WF::Decorated)},
    {O::IsResizable, "IsResizable", true, flag, F(WF::Resizable)},
    {O::IsMaximizable, "IsMaximizable", true, flag, F(WF::Maximizable)},
    {O::IsMinimizable, "IsMinimizable", true, flag, F(WF::Minimizable)},
    {O::IsClosable, "IsClosable", true, flag, F(WF::Closable)},
    {O::IsVisible, "IsVisible", true, flag, F(WF::Visible)},
    {O::Title, "Title", true, title},
    {O::CurrentMonitor, "CurrentMonitor", true, current_monitor},
    {O::PrimaryMonitor, "PrimaryMonitor", true, primary_monitor},
    {O::MonitorFromPoint, "MonitorFromPoint", true, monitor_from_point},
    {O::AvailableMonitors, "AvailableMonitors", true, available_monitors},
    {O::WindowHandle, "WindowHandle", true, handle},
    {O::Theme, "Theme", true, theme},
    {O::IsEnabled, "IsEnabled", true, flag, F(WF::Enabled)},
    {O::IsAlwaysOnTop, "IsAlwaysOnTop", true, flag, F(WF::AlwaysOnTop)},
    {O::Center, "Center", false, center},
    {O::RequestUserAttention, "RequestUserAttention", false, attention},
    {O::SetEnabled, "SetEnabled", false, set_flag, F(WF::Enabled)},
    {O::SetResizable, "SetResizable", false, set_flag, F(WF::Resizable)},
    {O::SetMaximizable, "SetMaximizable", false, set_flag, F(WF::Maximizable)},
    {O::SetMinimizable, "SetMinimizable", false, set_flag, F(WF::Minimizable)},
    {O::SetClosable, "SetClosable", false, set_flag, F(WF::Closable)},
    {O::SetTitle, "SetTitle", false, set_title},
    {O::Maximize, "Maximize", false, act, A(WA::Maximize)},
    {O::Unmaximize, "Unmaximize", false, act, A(WA::Unmaximize)},
    {O::Minimize, "Minimize", false, act, A(WA::Minimize)},
    {O::Unminimize, "Unminimize", false, act, A(WA::Unminimize)},
    {O::Show, "Show", false, act, A(WA::Show)},
    {O::Hide, "Hide", false, act, A(WA::Hide)},
    {O::Close, "Close", false, refuse},
    {O::Destroy, "Destroy", false, refuse},
    {O::SetDecorations, "SetDecorations", false, set_flag, F(WF::Decorated)},
    {O::SetShadow, "SetShadow", false, set_flag, F(WF::Shadow)},
    {O::SetAlwaysOnBottom, "SetAlwaysOnBottom", false, set_flag, F(WF::AlwaysOnBottom)},
    {O::SetAlwaysOnTop, "SetAlwaysOnTop", false, set_flag, F(WF::AlwaysOnTop)},
    {O::SetVisibleOnAllWorkspaces, "SetVisibleOnAllWorkspaces", false, none},
    {O::SetContentProtected, "SetContentProtected", false, set_flag, F(WF::ContentProtected)},
    {O::SetSize, "SetSize", false, set_size, static_cast<int>(SizeLimit::Current)},
    {O::SetMinSize, "SetMinSize", false, set_size, static_cast<int>(SizeLimit::Min)},
    {O::SetMaxSize, "SetMaxSize", false, set_size, static_cast<int>(SizeLimit::Max)},
    {O::SetSizeConstraints, "SetSizeConstraints", false, set_constraints},
    {O::SetPosition, "SetPosition", false, set_position},
    {O::SetFullscreen, "SetFullscreen", false, set_flag, F(WF::Fullscreen)},
    {O::SetFocus, "SetFocus", false, set_focus},
    {O::SetFocusable, "SetFocusable", false, set_flag, F(WF::Focusable)},
    {O::SetIcon, "SetIcon", false, set_icon},
    {O::SetSkipTaskbar, "SetSkipTaskbar", false, set_flag, F(WF::SkipTaskbar)},
    {O::SetCursorGrab, "SetCursorGrab", false, set_flag, F(WF::CursorGrab)},
    {O::SetCursorVisible, "SetCursorVisible", false, set_flag, F(WF::CursorVisible)},
    {O::SetCursorIcon, "SetCursorIcon", false, set_cursor_icon},
    {O::SetCursorPosition, "SetCursorPosition", false, set_cursor_position},
    {O::SetIgnoreCursorEvents, "SetIgnoreCursorEvents", false, set_flag, F(WF::IgnoreCursorEvents)},
    {O::SetBadgeCount, "SetBadgeCount", false, none},
    {O::ReservedText, "ReservedText", false, none},
    // No taskbar overlay icons on X11; the message's icon reference is released unused.
    {O::SetOverlayIcon, "SetOverlayIcon", false, none},
    {O::SetProgressBar, "SetProgressBar", false, progress},
    {O::SetTitleBarStyle, "SetTitleBarStyle", false, none},
    {O::ReservedSetting, "ReservedSetting", false, none},
    {O::SetTheme, "SetTheme", false, set_theme},
    {O::SetBackgroundColor, "SetBackgroundColor", false, set_background},
    {O::StartDragging, "StartDragging", false, act, A(WA::StartDragging)},
    {O::StartResizeDragging, "StartResizeDragging", false, resize_drag},
    {O::RequestRedraw, "RequestRedraw", false, act, A(WA::RequestRedraw)},
}};

// Checked at compile time, since a misplaced row would otherwise run another operation's handler
// without any error.
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < kRows.size(); ++i)
    if (static_cast<std::size_t>(kRows[i].op) != i) return false;
  return true;
}
static_assert(rows_in_order(), "window message rows must follow the message order");

// Drops the fraction toward zero, so 1919.9 gives 1919 and -0.5 gives 0. NaN gives 0, and values
// past either end stick to the limit, for example 3e9 to 2147483647. The tests must precede the
// cast, which is undefined for values out of range.
std::int32_t truncate_saturating(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= double(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace

// Adds a listener, or replaces the one already stored under the same id.
void store_listener(WindowListenerMap& map, ListenerEntry entry) {
  // Must be declared before the lock guard: locals are destroyed in reverse order, so the old
  // listener's destructor runs with the mutex free and may itself use the map without deadlocking.
  std::any replaced;  // released after the lock
  std::lock_guard<std::mutex> l(map.mutex);
  auto& slot = map.by_id[entry.id];
  replaced = std::move(slot);
  slot = std::move(entry.listener);
}

// Throws std::out_of_range for a value beyond the table, through at().
const WindowMessageRow& window_message_row(WindowOp op) {
  return kRows.at(static_cast<std::size_t>(op));
}

// The array follows the numeric order of ResizeEdge, so the two must change together: value 0 maps
// to Edge::Right (11) and value 7 to Edge::Left (10). The index is not checked, so `edge` must
// convert to 0..7.
Edge resize_edge_code(ResizeEdge edge) {
  static constexpr Edge kCodes[] = {Edge::Right, Edge::Top, Edge::TopRight,
                                    Edge::TopLeft, Edge::Bottom, Edge::BottomRight,
                                    Edge::BottomLeft, Edge::Left};
  return kCodes[static_cast<int>(edge)];
}

// The left and top edges belong to a monitor, the right and bottom ones do not. With two monitors
// 1920 wide side by side, x = 1919.9 truncates to 1919 and finds the first, while x = 1920 finds
// the second. Where monitors overlap, the first in the list wins.
std::optional<MonitorHandle> monitor_at(const std::vector<MonitorInfo>& monitors, double x,
                                        double y) {
  // Held in 64 bits, like the sums below, so that origin plus size cannot overflow for a monitor
  // near the end of the 32-bit range.
  std::int64_t px = truncate_saturating(x), py = truncate_saturating(y);
  for (auto& m : monitors) {
    auto& r = m.bounds;
    if (px >= r.x && px < std::int64_t(r.x) + r.width && py >= r.y &&
        py < std::int64_t(r.y) + r.height)
      return m.handle;
  }
  return std::nullopt;
}

// The borrow ends before the handler runs, so whatever the back-end does in response does not meet
// a store still borrowed here. The shared pointer keeps the listener map alive even if the
// window's entry is removed meanwhile.
void handle_window_message(const WindowTable& store, WindowId id, WindowMessage message,
                           WindowBackend& backend) {
  NativeWindow native = nullptr;
  std::shared_ptr<WindowListenerMap> listeners;
  {
    auto table = store.borrow();
    auto it = table->find(id);
    if (it != table->end()) {
      native = it->second.native;
      listeners = it->second.listeners;
    }
  }
  // Gone, or never had a native window: dropped, which fails a waiting query.
  if (!native || !listeners) return;
  // Refers to locals of this function, so it is valid only until run() returns.
  WindowCall call{backend, native, *listeners, message, window_message_row(message.op)};
  call.row.run(call);
}

namespace {
// Captures the pointers and the id by value: the messenger need not outlive the message, but the
// store and the back-end must.
auto handler(const WindowTable* store, WindowBackend* backend, WindowId id) {
  return [=](WindowMessage m) { handle_window_message(*store, id, std::move(m), *backend); };
}
}  // namespace

bool WindowMessenger::send(WindowId id, WindowOp op, WindowPayload payload) {
  // Refused before anything is sent, because their rows would panic on the main thread.
  if (op == WindowOp::Close || op == WindowOp::Destroy) return false;
  return send_message(WindowMessage{op, std::move(payload), nullptr},
                      handler(store_, backend_, id));
}

// Meant for rows that reply. Unlike send, it does not filter Close and Destroy, so these must not
// be passed here.
WindowReply WindowMessenger::query(WindowId id, WindowOp op, WindowPayload payload) {
  return send_and_wait<WindowReply>(WindowMessage{op, std::move(payload), nullptr},
                                    handler(store_, backend_, id));
}

}  // namespace lv::runtime
