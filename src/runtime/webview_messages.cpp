/*
 * Carries out web-view operations through a table that pairs each operation with a handler working
 * on the back-end. WebviewMessenger wraps an operation and its payload in a message; on delivery,
 * handle_webview_message copies the web view's record out of the window table, ends the borrow and
 * runs the row on a WebviewCall. Failed changes are mostly logged, while reads answer through the
 * message's reply. A move between windows bypasses the row because it must edit two windows' lists
 * under one borrow. Geometry changes and auto-resize share a mutex-guarded cell of ratios,
 * computed by ratios_of and turned back into a rectangle by bounds_from_ratios.
 */
#include "runtime/webview_messages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "runtime/log.h"

namespace lv::runtime {
namespace {

// The shared answer for a read the back-end could not serve: cookies, URL or bounds.
const RuntimeFailure kSendFailed{"failed to send message"};

// Messages built by WebviewMessenger::send carry a null reply, so a value meant for them is simply
// discarded.
void answer(WebviewCall& c, WebviewReply value) {
  if (c.message.reply) c.message.reply->set_value(std::move(value));
}

// Null when the message holds another payload type. Most handlers then return without touching the
// back-end, so a mismatched payload has no effect.
template <class T>
T* payload(WebviewCall& c) {
  return std::get_if<T>(&c.message.payload);
}

// The raw pointer is borrowed from the copied record, which keeps the web view alive while the
// handler runs.
NativeWebview view(WebviewCall& c) { return c.record.view.get(); }

// Logs a failed setter with the row's text.
void logged(const Status& done, const char* what) {
  if (!done) L().error("{}{}", what, done.error());
}

// Moves the entry out of the message, so the payload must not be read again afterwards.
void add_listener(WebviewCall& c) {
  if (auto* e = payload<ListenerEntry>(c)) store_listener(*c.record.listeners, std::move(*e));
}
// Serves both script rows. The variant holds one alternative at a time, so at most one branch
// runs; the plain form passes an empty callback.
void run_script(WebviewCall& c) {
  if (auto* s = payload<std::string>(c)) logged(c.backend.run_script(view(c), *s, {}), "");
  if (auto* s = payload<ScriptWithResult>(c))
    logged(c.backend.run_script(view(c), s->script, std::move(s->done)), "");
}
// With a string payload the query is limited to that URL. GetAllCookies may come without one and
// then passes nullopt, but GetCookiesForUrl without a URL is dropped rather than widened to all
// cookies.
void cookies(WebviewCall& c) {
  std::optional<std::string> url;
  if (auto* u = payload<std::string>(c)) url = *u;
  else if (c.row.op == WebviewOp::GetCookiesForUrl) return;
  // The back-end may answer after this handler has returned, when `c` and the message it refers to
  // are gone, so the callback holds its own copy of the reply.
  auto reply = c.message.reply;
  c.backend.cookies(view(c), url, [reply](std::optional<std::vector<Cookie>> list) {
    if (!reply) return;
    if (list) reply->set_value(std::move(*list));
    else reply->set_value(kSendFailed);
  });
}
// SetCookie and DeleteCookie share this handler; the row's operation decides the `remove` argument
// and the log text.
void set_cookie(WebviewCall& c) {
  bool remove = c.row.op == WebviewOp::DeleteCookie;
  if (auto* k = payload<Cookie>(c))
    logged(c.backend.set_cookie(view(c), *k, remove),
           remove ? "failed to delete webview cookie: " : "failed to set webview cookie: ");
}
void none(WebviewCall&) {}
void load_url(WebviewCall& c) {
  auto* u = payload<std::string>(c);
  if (!u) return;
  if (auto loaded = c.backend.load_url(view(c), *u); !loaded)
    L().error("failed to navigate to url {}: {}", *u, loaded.error());
}

// Actions without payload, by row.
enum class Simple {
  Reload,
  Print,
  Show,
  Hide,
  Focus,
  Clear
};
// The row's argument selects the action, so these operations need no payload. Show and Hide meet
// in one call that differs only in the flag.
void simple(WebviewCall& c) {
  auto v = view(c);
  auto& b = c.backend;
  switch (static_cast<Simple>(c.row.arg)) {
    case Simple::Reload: return logged(b.reload(v), "failed to reload: ");
    case Simple::Print: (void)b.print(v); return;  // a failure is ignored
    case Simple::Show:
    case Simple::Hide:
      return logged(b.set_visible(v, static_cast<Simple>(c.row.arg) == Simple::Show),
                    "failed to change webview visibility: ");
    case Simple::Focus: return logged(b.focus(v), "failed to focus webview: ");
    case Simple::Clear:
      return logged(b.clear_browsing_data(v), "failed to clear webview browsing data: ");
  }
}

// Takes the store mutably, which works because handle_webview_message ended its own borrow before
// running the row. The window is looked up again here, as the call holds only a copy of the
// record.
void close_webview(WebviewCall& c) {
  auto table = c.store.borrow_mut();
  auto it = table->find(c.window_id);
  if (it == table->end()) return;
  auto& list = it->second.webviews;
  for (auto v = list.begin(); v != list.end(); ++v) {
    if (v->id == c.record.id) {
      list.erase(v);
      break;
    }
  }
  // The dispatcher's copy still holds the web view; it goes when that copy does, after the
  // store is released.
}

// Measures the inner size and scale afresh at each call, so the ratios refer to the window as it
// is now.
std::optional<WebviewBounds> current_ratios(WebviewCall& c, const UnitRect& r) {
  auto client = c.windows.size(c.window, Frame::Inner);
  return ratios_of(r, c.windows.scale_factor(c.window), client.width, client.height);
}

// Keeps the ratios in step with a move or resize while auto-resize is on. A window with an
// empty client area gives no ratios, and the previous ones stay.
void follow(WebviewCall& c, const UnitRect& r, bool position, bool size) {
  // The window is queried before the mutex is taken, so the lock covers just the update of the
  // cell.
  auto fresh = current_ratios(c, r);
  std::lock_guard<std::mutex> l(c.record.bounds->mutex);
  auto& cell = c.record.bounds->bounds;
  // An empty cell means auto-resize is off, and a move or resize must not switch it on.
  if (!cell || !fresh) return;
  // A pure move rewrites only the x and y rates and a pure resize only the width and height rates,
  // so the other half keeps its earlier value.
  if (position) cell->x_rate = fresh->x_rate, cell->y_rate = fresh->y_rate;
  if (size) cell->width_rate = fresh->width_rate, cell->height_rate = fresh->height_rate;
}

// Selects which part of the rectangle set_geometry replaces; carried as the integer argument of
// the table row.
enum class Geometry {
  Position,
  Size,
  Bounds
};
// The back-end takes a whole rectangle, so changing only the position or size starts from the
// current bounds and overwrites one half. The payload type must agree with the row: a UnitSize
// sent to the position row changes nothing.
void set_geometry(WebviewCall& c) {
  auto which = static_cast<Geometry>(c.row.arg);
  UnitRect target;
  if (which == Geometry::Bounds) {
    auto* r = payload<UnitRect>(c);
    if (!r) return;
    target = *r;
  } else {
    auto current = c.backend.bounds(view(c));
    if (!current) return L().error("failed to get webview bounds: {}", current.error());
    target = *current;
    if (auto* p = payload<UnitPosition>(c); p && which == Geometry::Position) target.position = *p;
    else if (auto* s = payload<UnitSize>(c); s && which == Geometry::Size) target.size = *s;
    else return;
  }
  // Position gives (true, false), Size gives (false, true) and Bounds gives (true, true), so just
  // the rates that belong to the change are refreshed.
  follow(c, target, which != Geometry::Size, which != Geometry::Position);
  logged(c.backend.set_bounds(view(c), target),
         which == Geometry::Position ? "failed to set webview position: "
                                     : "failed to set webview size: ");
}

// Switching on stores the ratios of the present bounds; switching off stores an empty optional,
// which is what makes follow() skip the cell from then on.
void auto_resize(WebviewCall& c) {
  auto* on = payload<bool>(c);
  if (!on) return;
  auto current = c.backend.bounds(view(c));
  if (!current) return L().error("failed to get webview bounds: {}", current.error());
  std::optional<WebviewBounds> fresh;
  if (*on) {
    fresh = current_ratios(c, *current);
    if (!fresh) return;  // an empty client area gives no ratios: leave the cell as it was
  }
  // Locked only after all back-end and window queries are done.
  std::lock_guard<std::mutex> l(c.record.bounds->mutex);
  c.record.bounds->bounds = fresh;
}

void zoom(WebviewCall& c) {
  if (auto* z = payload<double>(c))
    logged(c.backend.set_zoom(view(c), *z), "failed to set webview zoom: ");
}
// A missing payload and an empty colour both fall back to {255, 255, 255, 255}, so this handler
// calls the back-end in every case.
void background(WebviewCall& c) {
  auto* col = payload<std::optional<Color>>(c);
  Color chosen = col && *col ? **col : Color{255, 255, 255, 255};
  logged(c.backend.set_background(view(c), chosen), "failed to set webview background color: ");
}
// An absent URL is answered as a failure, so the caller can tell it from an empty string.
void get_url(WebviewCall& c) {
  auto u = c.backend.url(view(c));
  answer(c, u ? WebviewReply(*u) : WebviewReply(kSendFailed));
}

// Rounds half away from zero and saturates: 2.5 gives 3, and for an unsigned T a value of -7 gives
// 0. NaN gives 0. The limits are tested before the cast because converting an out-of-range double
// to an integer is undefined.
template <class T>
T rounded(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// Selects the answer of read_bounds; carried as the integer argument of the table row.
enum class Read {
  Bounds,
  Position,
  Size
};
// One back-end read serves three queries. Bounds are returned in the units the back-end used,
// while position and size are converted to physical pixels.
void read_bounds(WebviewCall& c) {
  auto current = c.backend.bounds(view(c));
  if (!current) return answer(c, kSendFailed);
  const UnitRect* r = &*current;
  double s = c.windows.scale_factor(c.window);
  // Logical values are multiplied by the scale and physical ones by 1. At scale 1.5 a logical x of
  // 10.5 becomes 15.75 and is answered as 16.
  auto k = [&](bool logical) { return logical ? s : 1.0; };
  switch (static_cast<Read>(c.row.arg)) {
    case Read::Bounds: return answer(c, *r);
    case Read::Position:
      return answer(c, Point{rounded<std::int32_t>(r->position.x * k(r->position.logical)),
                             rounded<std::int32_t>(r->position.y * k(r->position.logical))});
    case Read::Size:
      return answer(c, PixelSize{rounded<std::uint32_t>(r->size.width * k(r->size.logical)),
                                 rounded<std::uint32_t>(r->size.height * k(r->size.logical))});
  }
}
void controller(WebviewCall& c) {
  if (auto* fn = payload<ControllerFn>(c)) c.backend.with_controller(view(c), *fn);
}
void move_to_window(WebviewCall&) {}  // has its own look-up (see handle_webview_message)

// S, G and R turn a handler's own enum into the plain integer a row stores; the handler casts it
// back.
constexpr int S(Simple s) { return static_cast<int>(s); }
constexpr int G(Geometry g) { return static_cast<int>(g); }
constexpr int R(Read r) { return static_cast<int>(r); }
// Indexed directly by the operation's numeric value, so rows must stay in the order of WebviewOp.
// The boolean is true on the rows whose operation answers a caller. The trailing argument matters
// to handlers that serve several rows.
constexpr std::array<WebviewMessageRow, kWebviewOpCount> kWebviewRows{{
    {WebviewOp::AddWebviewListener, "AddWebviewListener", false, add_listener},
    {WebviewOp::RunScript, "RunScript", false, run_script},
    {WebviewOp::RunScriptWithResult, "RunScriptWithResult", false, run_script},
    {WebviewOp::GetCookiesForUrl, "GetCookiesForUrl", true, cookies},
    {WebviewOp::GetAllCookies, "GetAllCookies", true, cookies},
    {WebviewOp::SetCookie, "SetCookie", false, set_cookie},
    {WebviewOp::DeleteCookie, "DeleteCookie", false, set_cookie},
    // Consumed by the event loop before they reach the table.
    {WebviewOp::DeliverWebviewEvent, "DeliverWebviewEvent", false, none},
    {WebviewOp::DeliverWindowEvent, "DeliverWindowEvent", false, none},
    {WebviewOp::LoadUrl, "LoadUrl", false, load_url},
    {WebviewOp::Reload, "Reload", false, simple, S(Simple::Reload)},
    {WebviewOp::Print, "Print", false, simple, S(Simple::Print)},
    {WebviewOp::CloseWebview, "CloseWebview", false, close_webview},
    {WebviewOp::ShowWebview, "ShowWebview", false, simple, S(Simple::Show)},
    {WebviewOp::HideWebview, "HideWebview", false, simple, S(Simple::Hide)},
    {WebviewOp::SetWebviewPosition, "SetWebviewPosition", false, set_geometry,
     G(Geometry::Position)},
    {WebviewOp::SetWebviewSize, "SetWebviewSize", false, set_geometry, G(Geometry::Size)},
    {WebviewOp::SetWebviewBounds, "SetWebviewBounds", false, set_geometry, G(Geometry::Bounds)},
    {WebviewOp::FocusWebview, "FocusWebview", false, simple, S(Simple::Focus)},
    {WebviewOp::MoveToWindow, "MoveToWindow", true, move_to_window},
    {WebviewOp::SetAutoResize, "SetAutoResize", false, auto_resize},
    {WebviewOp::SetZoom, "SetZoom", false, zoom},
    {WebviewOp::SetWebviewBackground, "SetWebviewBackground", false, background},
    {WebviewOp::ClearBrowsingData, "ClearBrowsingData", false, simple, S(Simple::Clear)},
    {WebviewOp::GetUrl, "GetUrl", true, get_url},
    {WebviewOp::GetBounds, "GetBounds", true, read_bounds, R(Read::Bounds)},
    {WebviewOp::GetPosition, "GetPosition", true, read_bounds, R(Read::Position)},
    {WebviewOp::GetSize, "GetSize", true, read_bounds, R(Read::Size)},
    {WebviewOp::WithWebviewController, "WithWebviewController", false, controller},
}};

// Evaluated at compile time: a swapped or misplaced row stops the build instead of sending an
// operation to the wrong handler.
constexpr bool webview_rows_in_order() {
  for (std::size_t i = 0; i < kWebviewRows.size(); ++i)
    if (static_cast<std::size_t>(kWebviewRows[i].op) != i) return false;
  return true;
}
static_assert(webview_rows_in_order(), "web-view message rows must follow the message order");

bool finite_ratios(const WebviewBounds& b) {
  return std::isfinite(b.x_rate) && std::isfinite(b.y_rate) && std::isfinite(b.width_rate) &&
         std::isfinite(b.height_rate);
}

// Checks the target before anything moves: on any failure the web view stays where it was
// and the caller is told why.
void move_to_window(WindowTable& store, WindowId from, WebviewId id, WebviewMessage& m,
                    WebviewBackend& backend) {
  // Without a reply the reason is dropped, so a move sent through WebviewMessenger::send can fail
  // without the sender learning why.
  auto fail = [&](std::string why) {
    if (m.reply) m.reply->set_value(RuntimeFailure{std::move(why)});
  };
  auto* to_id = std::get_if<WindowId>(&m.payload);
  if (!to_id) return fail("no target window");
  // One mutable borrow covers both look-ups and the transfer, so the record is not seen in neither
  // or both windows.
  auto table = store.borrow_mut();
  auto src = table->find(from);
  auto dst = table->find(*to_id);
  if (src == table->end()) return fail("source window not found");
  auto& list = src->second.webviews;
  auto it = std::find_if(list.begin(), list.end(), [&](auto& r) { return r.id == id; });
  if (it == list.end()) return fail("webview not found in its window");
  if (dst == table->end() || !dst->second.native) return fail("target window not found");
  // Moving to the window it is already in counts as success. Returning here also guarantees that
  // the two lists below are different.
  if (dst == src) {
    if (m.reply) m.reply->set_value(std::monostate{});
    return;
  }
  // The native move comes first: if it fails, the table still matches where the web view really
  // is.
  if (auto moved = backend.reparent(it->view.get(), dst->second.native); !moved) {
    L().error("failed to reparent webview: {}", moved.error());
    return fail("failed to reparent webview: " + moved.error());
  }
  // The shared window id must be updated while `it` still holds the record, since the next line
  // moves it out. Appending to the other window's list leaves `it` valid for the erase.
  if (it->window) it->window->set(*to_id);
  dst->second.webviews.push_back(std::move(*it));
  list.erase(it);
  if (m.reply) m.reply->set_value(std::monostate{});
}

}  // namespace

// The index is checked by at(), so a value outside the table throws std::out_of_range.
const WebviewMessageRow& webview_message_row(WebviewOp op) {
  return kWebviewRows.at(static_cast<std::size_t>(op));
}

// Client sizes come in physical pixels and are divided by the scale; physical parts of `r` are
// divided likewise, logical ones are not. With a client 1600 wide at scale 2 the logical width is
// 800, so a physical x of 400 becomes 200 and gives 0.25.
std::optional<WebviewBounds> ratios_of(const UnitRect& r, double scale, double client_w,
                                       double client_h) {
  // Written as !(scale > 0) so that NaN is refused as well as zero and negatives.
  if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
  float w = float(client_w / scale), h = float(client_h / scale);
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  auto l = [&](bool logical, double v) { return float(logical ? v : v / scale); };
  WebviewBounds b{l(r.position.logical, r.position.x) / w, l(r.position.logical, r.position.y) / h,
                  l(r.size.logical, r.size.width) / w, l(r.size.logical, r.size.height) / h};
  if (!finite_ratios(b)) return std::nullopt;
  return b;
}

// The inverse of ratios_of, with a result that is always logical: a rate of 0.25 in a client 1000
// wide at scale 2 gives 500 * 0.25 = 125.
std::optional<UnitRect> bounds_from_ratios(const WebviewBounds& b, double scale,
                                           std::uint32_t client_w, std::uint32_t client_h) {
  if (!(scale > 0) || !std::isfinite(scale) || client_w == 0 || client_h == 0 ||
      !finite_ratios(b))
    return std::nullopt;
  double w = client_w / scale, h = client_h / scale;
  UnitRect r{{true, b.x_rate * w, b.y_rate * h}, {true, b.width_rate * w, b.height_rate * h}};
  if (!std::isfinite(r.position.x) || !std::isfinite(r.position.y) ||
      !std::isfinite(r.size.width) || !std::isfinite(r.size.height))
    return std::nullopt;
  return r;
}

// The borrow lasts only for the look-up, because a handler such as close_webview borrows the store
// mutably itself.
void handle_webview_message(WindowTable& store, WindowId window, WebviewId webview,
                            WebviewMessage message, WindowBackend& windows,
                            WebviewBackend& backend) {
  if (message.op == WebviewOp::MoveToWindow)
    return move_to_window(store, window, webview, message, backend);
  NativeWindow native = nullptr;
  std::optional<WebviewRecord> copy;
  {
    auto table = store.borrow();
    auto it = table->find(window);
    if (it != table->end()) {
      native = it->second.native;
      for (auto& r : it->second.webviews)
        if (r.id == webview) {
          // A copy, so the web view outlives its removal from the table during the call. Handlers
          // reach shared state through the record's pointers; assigning a plain field of the copy
          // would not change the table.
          copy = r;
          break;
        }
    }
  }
  // Window or web view gone: dropped without a word; a waiting caller fails to receive.
  if (!native || !copy || !copy->view) return;
  // The call holds references to this function's locals, so a handler must not keep it for a later
  // callback.
  WebviewCall call{store, windows, backend, window, native, *copy, message,
                   webview_message_row(message.op)};
  call.row.run(call);
}

namespace {
// Captures pointers and ids by value, so the messenger itself may go before the message is
// handled, but the store and both back-ends must still exist then.
auto handler(WindowTable* s, WindowBackend* win, WebviewBackend* b, WindowId w, WebviewId v) {
  return [=](WebviewMessage m) { handle_webview_message(*s, w, v, std::move(m), *win, *b); };
}
}  // namespace

bool WebviewMessenger::send(WindowId w, WebviewId v, WebviewOp op, WebviewPayload payload) {
  return send_message(WebviewMessage{op, std::move(payload), nullptr},
                      handler(store_, windows_, backend_, w, v));
}

// Use it with operations whose handler answers; the reply is one of several types, and a
// RuntimeFailure among them reports a refused or failed request.
WebviewReply WebviewMessenger::ask(WindowId w, WebviewId v, WebviewOp op,
                                   WebviewPayload payload) {
  return send_and_wait<WebviewReply>(WebviewMessage{op, std::move(payload), nullptr},
                                     handler(store_, windows_, backend_, w, v));
}

}  // namespace lv::runtime
