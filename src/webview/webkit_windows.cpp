// The window service's operations (platform::WindowService over GTK and WebKitGTK): each
// runs on the main thread, most as one window message to the event loop, for the window of a
// label. The rest of the service: the web context (web_context), making a window
// (window_create), its signals (window_signals), placement and scale (window_screen), its
// first paint and cloaking (window_reveal), events and scripts for pages (page_events); the
// schemes are served beside it (asset_server, ipc_transport), the X backdrop in backdrop.
#include "webview/webkit_windows.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/gdk_x11.h"
#include "webview/backdrop.h"
#include "webview/windows_impl.h"

namespace lv::webview {

using namespace detail;
namespace fs = std::filesystem;

// Returns the loop by reference without a hop to the main thread, so which thread may use it is up
// to the loop's own rules and not to this accessor.
runtime::EventLoop& WebKitWindows::event_loop() { return impl_->loop; }

std::optional<WebKitWindows::Ids> WebKitWindows::ids(const std::string& label) {
  auto* impl = impl_;
  // Both ids come from one look-up on the main thread, so they belong to the same window. The
  // label is captured by value, and impl as a plain pointer, since it lives as long as the
  // process.
  return on_main(std::optional<Ids>{}, [impl, label]() -> std::optional<Ids> {
    auto it = impl->windows.find(label);
    if (it == impl->windows.end()) return std::nullopt;
    return Ids{it->second->id, it->second->view_id};
  });
}

void WebKitWindows::set_loop_callback(runtime::LoopCallback cb) {
  // The setter may run on any thread, so the callback is swapped under impl_->m, the same mutex
  // on_destroyed takes for its list.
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

Status WebKitWindows::create(const WindowOptions& options) {
  // What the request itself gets wrong is refused here, before any id is taken.
  if (!valid_window_label(options.label))
    return err("Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  // An empty url passes and becomes "/" when the window is made. "/?mode=toast" passes too, while
  // "settings" or a full address is refused.
  if (!options.url.empty() && options.url.front() != '/')
    return err("window url must be a page path such as \"/?mode=toast\"");
  const runtime::WindowId id = runtime::next_window_id();
  // The label is claimed under this id before the creation is queued, so a second create() for the
  // same label is refused even while the first still waits. From here on each failure path has to
  // give the label back.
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
  // The task may run after create() has returned, so it holds its own copy of the options and
  // shares ownership of inline_failure instead of pointing at a local.
  bool sent = runtime::post_or_run([impl, options, id, view_id, inline_failure] {
    // Inside this lambda the name err is the failure text and hides the err() helper used in the
    // rest of the method.
    std::optional<std::string> err;
    // There are two ways to fail: create_window answers with a text, or run_guarded itself answers
    // false, and then no text has come back and a general one is put in.
    if (!run_guarded("window creation", [&] { err = impl->create_window(options, id, view_id); }))
      err = "failed to create window";
    if (err) {
      impl->free_label(options.label, id);
      runtime_log().error("{}", *err);
      *inline_failure = err;
    }
  });
  // Nothing will run the task now, so the label is freed here; left claimed, it would make later
  // calls for this label fail as duplicates.
  if (!sent) {
    impl_->free_label(options.label, id);
    return err("failed to send message to the webview");
  }
  // The thread test must come first. On another thread the queued task may be writing
  // inline_failure at this moment, and && keeps this line from reading it.
  if (is_main_thread() && *inline_failure) return err(**inline_failure);
  return Status::success();
}

bool WebKitWindows::exists(const std::string& label) {
  auto* impl = impl_;
  return on_main(false, [impl, label] { return impl->find(label) != nullptr; });
}

// The list is a copy taken at one moment; a window in it may be gone by the time the caller uses
// its label, so later calls must still expect an unknown window.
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
  // fn is copied into the task, and the task is mutable because the functions passed in may change
  // their own captures, as send_window's does when it moves its payload out. False means either no
  // such window or that fn itself failed; the caller can't tell which.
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
  // The payload is moved out of the closure on sending, so one closure is good for one send.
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

Status WebKitWindows::show(const std::string& label) {
  // The pattern of the operations below: the lambda answers true or false, and window_op_status
  // makes the Status from that, the operation's name and the label. A bad argument, an unknown
  // window and a refused message all arrive as the same false.
  return window_op_status("show", label, [&]() -> bool {
    return send_window(impl_, label, runtime::WindowOp::Show);
  });
}

Status WebKitWindows::hide(const std::string& label) {
  return window_op_status("hide", label, [&]() -> bool {
    return send_window(impl_, label, runtime::WindowOp::Hide);
  });
}

Status WebKitWindows::close(const std::string& label) {
  return window_op_status("close", label, [&]() -> bool {
    // Destroy, not Close: nobody may keep the window. It runs between events; the window is
    // gone (exists() false) once GTK's destruction has been handled.
    auto* impl = impl_;
    return with_window(impl, label, [impl](Win& w) {
      // Done before destroy(), because it works on the GTK window that destroy() takes away.
      give_back_keyboard(w.window);
      // If the loop does not accept the request, the window stays and so must its label, hence the
      // return before free_label.
      if (!impl->loop.destroy(w.id)) return false;
      impl->free_label(w.label, w.id);  // a new window of this label may be asked for at once
      return true;
    });
  });
}

Status WebKitWindows::request_close(const std::string& label) {
  return window_op_status("request_close", label, [&]() -> bool {
    auto* impl = impl_;
    // Unlike close(), this can be turned down: a window made with hide_on_close prevents it and is
    // hidden instead. Success means the request was made, not that the window is gone.
    return with_window(impl, label, [impl](Win& w) { return impl->loop.close(w.id); });
  });
}

Status WebKitWindows::start_dragging(const std::string& label) {
  return window_op_status("start_dragging", label, [&]() -> bool {
    return send_window(impl_, label, runtime::WindowOp::StartDragging);
  });
}

std::optional<std::string> WebKitWindows::theme(const std::string& label) {
  // The label only decides whether there is an answer; current_theme() takes no window, so all
  // windows report the same theme.
  if (!exists(label)) return std::nullopt;
  return on_main(std::optional<std::string>{}, [] {
    return std::optional<std::string>(current_theme() == runtime::WindowTheme::Dark ? "dark" : "light");
  });
}

Status WebKitWindows::focus(const std::string& label) {
  return window_op_status("focus", label, [&]() -> bool {
    // The toplevel is focused first, then the web view inside it. These are two separate trips to
    // the main thread, and the second is skipped when the first fails.
    return send_window(impl_, label, runtime::WindowOp::SetFocus) &&
           send_view(impl_, label, runtime::WebviewOp::FocusWebview);
  });
}

Status WebKitWindows::set_bounds(const std::string& label, const Rect& r) {
  return window_op_status("set_bounds", label, [&]() -> bool {
    // Only the size is checked. A negative position is valid, so {-100, 50, 800, 600} passes,
    // while a width or height of 0 is refused before any window is looked up.
    if (r.w <= 0 || r.h <= 0) return false;
    return with_window(impl_, label, [r](Win& w) {
      // A cloaked window is kept off screen, so placing it now would bring it into view. With
      // {100, 50, 800, 600} it becomes 800 by 600 where it is, and the whole rectangle waits in
      // w.home.
      if (w.cloaked) {
        w.home = r;  // applied when uncloaked; the size applies now
        resize(w, r.w, r.h, window_scale(w.window));
        return true;
      }
      place(w, r, window_scale(w.window));
      return true;
    });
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
    // A missing window ends the expression before the query. std::get throws if the query answers
    // with another type, so IsVisible has to keep answering a bool.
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

Status WebKitWindows::unminimize(const std::string& label) {
  return window_op_status("unminimize", label, [&]() -> bool {
    return send_window(impl_, label, runtime::WindowOp::Unminimize);
  });
}

std::optional<double> WebKitWindows::scale_factor(const std::string& label) {
  auto* impl = impl_;
  return on_main(std::optional<double>{}, [impl, label]() -> std::optional<double> {
    Win* w = impl->find(label);
    if (!w) return std::nullopt;
    // This query has to answer a double; a change of its type in the loop would make std::get
    // throw here.
    return std::get<double>(impl->loop.windows().query(w->id, runtime::WindowOp::ScaleFactor));
  });
}

Status WebKitWindows::set_always_on_top(const std::string& label, bool on) {
  return window_op_status("set_always_on_top", label, [&]() -> bool {
    return send_window(impl_, label, runtime::WindowOp::SetAlwaysOnTop, on);
  });
}

Status WebKitWindows::set_title(const std::string& label, const std::string& title) {
  return window_op_status("set_title", label, [&]() -> bool {
    return send_window(impl_, label, runtime::WindowOp::SetTitle, title);
  });
}

Status WebKitWindows::set_cloaked(const std::string& label, bool cloaked) {
  return window_op_status("set_cloaked", label, [&]() -> bool {
    auto* impl = impl_;
    return with_window(impl_, label, [impl, cloaked](Win& w) {
      // The same cloak() that window creation uses for a popup shown when painted: the window
      // stays mapped but off screen, so its page can go on painting, which hide() does not give.
      impl->cloak(w, cloaked);
      return true;
    });
  });
}

Status WebKitWindows::give_back_focus(const std::string& label) {
  return window_op_status("give_back_focus", label, [&]() -> bool {
    return with_window(impl_, label, [](Win& w) {
      give_back_keyboard(w.window);
      return true;
    });
  });
}

Status WebKitWindows::set_click_through(const std::string& label, bool through) {
  return window_op_status("set_click_through", label, [&]() -> bool {
    // Passed on without inversion: true means that the window ignores the cursor.
    return send_window(impl_, label, runtime::WindowOp::SetIgnoreCursorEvents, through);
  });
}

Status WebKitWindows::hold_keyboard(const std::string& label, bool on) {
  return window_op_status("hold_keyboard", label, [&]() -> bool {
    return with_window(impl_, label, [on](Win& w) {
      // The webview:: prefix is needed, as the plain name would find this member function first;
      // the same goes for set_backdrop, hold_page and release_page below. Taking the keyboard can
      // fail and its answer is passed on, while letting go reports true.
      if (on) return webview::hold_keyboard(w.window);
      release_keyboard_hold(w.window);
      return true;
    });
  });
}

Status WebKitWindows::set_region(const std::string& label, const std::vector<Rect>& rects) {
  return window_op_status("set_region", label, [&]() -> bool {
    return with_window(impl_, label, [rects](Win& w) {
      set_window_region(w.window, rects);
      // In place once the server has it: a screen copy on another connection may follow at once.
      sync_display();
      return true;
    });
  });
}

Status WebKitWindows::navigate(const std::string& label, const std::string& url) {
  return window_op_status("navigate", label, [&]() -> bool {
    std::string full;
    // A page path is put behind the program's own origin, so even "//host/x" stays a path there. A
    // full address must pass is_app_url, and anything else is refused without a message to the
    // view.
    if (url.starts_with('/'))
      full = std::string(kAppOrigin) + url;
    else if (is_app_url(url))
      full = url;
    else
      return false;
    return send_view(impl_, label, runtime::WebviewOp::LoadUrl, full);
  });
}

Status WebKitWindows::set_zoom(const std::string& label, double zoom) {
  return window_op_status("set_zoom", label, [&]() -> bool {
    // isfinite is needed beside the range test, because NaN <= 0 is false and NaN would get
    // through. 1.5 passes; 0, -1 and infinity are refused.
    if (!std::isfinite(zoom) || zoom <= 0) return false;
    return send_view(impl_, label, runtime::WebviewOp::SetZoom, zoom);
  });
}

Status WebKitWindows::set_backdrop(const std::string& label, unsigned long pixmap, int width, int height) {
  return window_op_status("set_backdrop", label, [&]() -> bool {
    return with_window(impl_, label, [pixmap, width, height](Win& w) {
      // The window's transparent option goes along because only views of transparent windows get
      // the draw handler that paints a backdrop under the page.
      return webview::set_backdrop(w.window, w.options.transparent, pixmap, width, height);
    });
  });
}

Status WebKitWindows::hold_page(const std::string& label, double dim) {
  return window_op_status("hold_page", label, [&]() -> bool {
    // Checked before the clamp, which would hand NaN back unchanged. Finite values are pulled into
    // range, 1.7 to 1.0 and -0.2 to 0.0, but infinity is refused and not clamped.
    if (!std::isfinite(dim)) return false;
    dim = std::clamp(dim, 0.0, 1.0);
    return with_window(impl_, label, [dim](Win& w) { return webview::hold_page(w.window, dim); });
  });
}

Status WebKitWindows::release_page(const std::string& label) {
  return window_op_status("release_page", label, [&]() -> bool {
    return with_window(impl_, label, [](Win& w) { return webview::release_page(w.window); });
  });
}

namespace {
// Four bytes per pixel with no padding between rows: a 32 by 32 icon needs exactly 4096 bytes. The
// sign and size tests come before the product, so no negative number is cast to std::size_t and
// the result stays small.
bool valid_icon(int width, int height, const std::vector<std::uint8_t>& rgba) {
  return width > 0 && height > 0 && width <= 4096 && height <= 4096 &&
         rgba.size() == std::size_t(width) * std::size_t(height) * 4;
}
}  // namespace

Status WebKitWindows::set_icon(const std::string& label, int width, int height,
                               const std::vector<std::uint8_t>& rgba) {
  return window_op_status("set_icon", label, [&]() -> bool {
    if (!valid_icon(width, height, rgba)) return false;
    // The pixels are copied once into a shared icon; the payload copies made on the way to the
    // main thread then copy just the reference.
    auto icon = std::make_shared<runtime::WindowIcon>(runtime::WindowIcon{width, height, rgba});
    return send_window(impl_, label, runtime::WindowOp::SetIcon, runtime::IconRef(icon));
  });
}

Status WebKitWindows::set_default_icon(int width, int height, const std::vector<std::uint8_t>& rgba) {
  return window_op_status("set_default_icon", std::string(), [&]() -> bool {
    if (!valid_icon(width, height, rgba)) return false;
    auto icon = std::make_shared<runtime::WindowIcon>(runtime::WindowIcon{width, height, rgba});
    auto* impl = impl_;
    return on_main(false, [impl, icon] {
      // Read when a toplevel is built, so it reaches windows created after this call; existing
      // ones are not touched here. It is set on the main thread, where windows are also made, and
      // so needs no lock.
      impl->default_icon = icon;
      return true;
    });
  });
}

bool WebKitWindows::page_responsive(const std::string& label) {
  auto* impl = impl_;
  return on_main(false, [impl, label] {
    Win* w = impl->find(label);
    // A page already marked as gone answers false without asking WebKit. The view is looked up by
    // id and may be missing too, which also counts as not responsive.
    if (!w || w->page_gone) return false;
    WebKitWebView* v = impl->view_of(w->view_id);
    return v && webkit_web_view_get_is_web_process_responsive(v);
  });
}

Status WebKitWindows::eval(const std::string& label, const std::string& script) {
  return window_op_status("eval", label, [&]() -> bool {
    // Success means the script was handed to the view; its result or a script error is not
    // reported here. call_script is the way to get a result.
    return send_view(impl_, label, runtime::WebviewOp::RunScript, script);
  });
}

std::shared_ptr<platform::ScaleSource> WebKitWindows::scale_source() const { return impl_->scale; }

unsigned long WebKitWindows::native_id(const std::string& label) {
  auto* impl = impl_;
  return on_main(0ul, [impl, label]() -> unsigned long {
    Win* w = impl->find(label);
    if (!w) return 0;
    // An X window id exists only once the widget is realized, which a hidden window may not be
    // yet. Realizing does not show the window, and does nothing if it was realized before.
    gtk_widget_realize(w->window);
    GdkWindow* g = gtk_widget_get_window(w->window);
    return g ? platform::gdk_x11::xid(g) : 0;
  });
}

void WebKitWindows::when_page_painted(const std::string& label, int limit_ms,
                                      std::function<void()> done) {
  auto* impl = impl_;
  // Does not wait when called off the main thread. On the main thread, done may run before this
  // method returns, namely when the page has painted or the window is unknown, so the caller must
  // be ready for that.
  runtime::post_or_run([impl, label, limit_ms, done = std::move(done)]() mutable {
    Win* w = impl->find(label);
    if (!w || w->painted) return done();
    impl->when_painted(*w, limit_ms, std::move(done));
  });
}

void WebKitWindows::on_destroyed(std::function<void(const std::string& label)> cb) {
  // Callbacks are added under the lock and get no id, so one can't be taken off again; whatever it
  // captures must stay valid.
  std::lock_guard<std::mutex> l(impl_->m);
  impl_->destroyed_cbs.push_back(std::move(cb));
}

// ---- free functions --------------------------------------------------------------------

bool valid_window_label(const std::string& label) {
  // Letters and digits of any script ("창_1" is a label); the empty label passes.
  if (!g_utf8_validate(label.data(), static_cast<gssize>(label.size()), nullptr)) return false;
  // Steps by character, not by byte, which relies on the UTF-8 check above. "창_1" is five bytes
  // but three rounds: a letter, an allowed sign and a decimal digit.
  for (const char* p = label.data(); p < label.data() + label.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (c == '-' || c == '/' || c == ':' || c == '_' || g_unichar_isalpha(c)) continue;
    const GUnicodeType t = g_unichar_type(c);
    // Wider than a plain digit test: "Ⅳ" is a letter number and "½" an other number, and both
    // pass. Spaces, dots and combining marks fall through to the refusal, so "é" passes as one
    // character but not as "e" plus a separate accent.
    if (t == G_UNICODE_DECIMAL_NUMBER || t == G_UNICODE_LETTER_NUMBER || t == G_UNICODE_OTHER_NUMBER)
      continue;
    return false;
  }
  return true;
}
}  // namespace lv::webview
