#pragma once
// Web-view messages: every operation on a web view, carried out on the main thread as one
// row of a table over a web-view back-end. Like window messages, a message for a window or
// web view that is gone is dropped, which fails a waiting caller with "failed to receive
// message".
#include <functional>
#include <variant>

#include "core/result.h"
#include "runtime/window_messages.h"

namespace lv::runtime {

// The values stay packed, several a line.
// clang-format off
enum class WebviewOp : std::uint8_t {
  AddWebviewListener, RunScript, RunScriptWithResult, GetCookiesForUrl, GetAllCookies,
  SetCookie, DeleteCookie, DeliverWebviewEvent, DeliverWindowEvent, LoadUrl, Reload, Print,
  CloseWebview, ShowWebview, HideWebview, SetWebviewPosition, SetWebviewSize,
  SetWebviewBounds, FocusWebview, MoveToWindow, SetAutoResize, SetZoom, SetWebviewBackground,
  ClearBrowsingData, GetUrl, GetBounds, GetPosition, GetSize, WithWebviewController,
};
// clang-format on
inline constexpr std::size_t kWebviewOpCount = 29;

struct UnitRect {
  UnitPosition position;
  UnitSize size;
};
struct Cookie {
  std::string name, value, domain, path;
  bool secure = false, http_only = false;
  bool operator==(const Cookie&) const = default;
};
struct ScriptWithResult {
  std::string script;
  std::function<void(std::string)> done;
};
// Receives the platform web view and its web context.
using ControllerFn = std::function<void(void* view, void* context)>;

struct RuntimeFailure {
  std::string message;  // "failed to send message", or why a move was refused
  bool operator==(const RuntimeFailure&) const = default;
};

using WebviewPayload =
    std::variant<std::monostate, std::string, ListenerEntry, ScriptWithResult, Cookie,
                 UnitPosition, UnitSize, UnitRect, WindowId, bool, double,
                 std::optional<Color>, ControllerFn>;
using WebviewReply = std::variant<std::monostate, std::string, UnitRect, Point, PixelSize,
                                  std::vector<Cookie>, RuntimeFailure>;

using WebviewMessage = Message<WebviewOp, WebviewPayload, WebviewReply>;

using NativeWebview = void*;

// What the web-view library must provide. Main thread only.
class WebviewBackend {
 public:
  virtual ~WebviewBackend() = default;
  virtual Status run_script(NativeWebview v, const std::string& script,
                            std::function<void(std::string)> done) = 0;
  // Answers later (still on the main thread) through `done`: the list or an error.
  virtual void cookies(NativeWebview v, const std::optional<std::string>& url,
                       std::function<void(std::optional<std::vector<Cookie>>)> done) = 0;
  virtual Status set_cookie(NativeWebview v, const Cookie& c, bool remove) = 0;
  virtual Status load_url(NativeWebview v, const std::string& url) = 0;
  virtual Status reload(NativeWebview v) = 0;
  virtual Status print(NativeWebview v) = 0;
  virtual Status set_visible(NativeWebview v, bool visible) = 0;
  virtual Status focus(NativeWebview v) = 0;
  virtual Result<UnitRect> bounds(NativeWebview v) = 0;
  virtual Status set_bounds(NativeWebview v, const UnitRect& r) = 0;
  virtual Status reparent(NativeWebview v, NativeWindow to) = 0;
  virtual Status set_zoom(NativeWebview v, double zoom) = 0;
  virtual Status set_background(NativeWebview v, const Color& c) = 0;
  virtual Status clear_browsing_data(NativeWebview v) = 0;
  virtual std::optional<std::string> url(NativeWebview v) = 0;
  virtual void with_controller(NativeWebview v, const ControllerFn& fn) = 0;
};

struct WebviewCall;
using WebviewMessageRow = MessageRow<WebviewOp, WebviewCall>;
struct WebviewCall {
  WindowTable& store;
  WindowBackend& windows;
  WebviewBackend& backend;
  WindowId window_id;
  NativeWindow window;
  WebviewRecord& record;
  WebviewMessage& message;
  const WebviewMessageRow& row;
};
const WebviewMessageRow& webview_message_row(WebviewOp op);

// Ratios of `r` in a window whose logical client size is client_w × client_h; nullopt when
// the client size is zero or negative or a ratio would not be finite.
std::optional<WebviewBounds> ratios_of(const UnitRect& r, double scale, double client_w,
                                       double client_h);
// Logical bounds from ratios after the window's size changed; nullopt (keep the web view
// where it is) for an empty client area or non-finite results.
std::optional<UnitRect> bounds_from_ratios(const WebviewBounds& b, double scale,
                                           std::uint32_t client_w, std::uint32_t client_h);

void handle_webview_message(WindowTable& store, WindowId window, WebviewId webview,
                            WebviewMessage message, WindowBackend& windows,
                            WebviewBackend& backend);

class WebviewMessenger {
 public:
  WebviewMessenger(WindowTable& store, WindowBackend& windows, WebviewBackend& backend)
      : store_(&store), windows_(&windows), backend_(&backend) {}
  bool send(WindowId w, WebviewId v, WebviewOp op, WebviewPayload payload = {});
  // Waits for the answer; throws SendError as runtime::call does.
  WebviewReply ask(WindowId w, WebviewId v, WebviewOp op, WebviewPayload payload = {});

 private:
  WindowTable* store_;
  WindowBackend* windows_;
  WebviewBackend* backend_;
};

}  // namespace lv::runtime
