#include "webview/webkit_windows.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <malloc.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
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
#include <system_error>
#include <utility>

#include "core/json.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/task_runtime.h"
#include "core/paths.h"
#include "core/uuid.h"
#include "platform/display.h"
#include "platform/snapshot_services.h"
#include "runtime/event_loop.h"
#include "runtime/listeners.h"
#include "runtime/main_loop.h"
#include "runtime/placement.h"
#include "webview/drop_target.h"
#include "webview/gtk_window_backend.h"
#include "webview/webkit_webview_backend.h"

namespace lv::webview {

namespace fs = std::filesystem;
using platform::Rect;
using platform::WindowOptions;

namespace {

auto& L() {
  static auto& l = log::target("screen_capture_lib::webview");
  return l;
}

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

// Largest slice one ranged asset answer carries; the media player asks again for the rest.
constexpr std::uint64_t kMaxRangeSlice = 8ull * 1024 * 1024;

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
  std::vector<std::shared_ptr<PaintWait>> paint_waits;
  void page_painted() {
    painted = true;
    for (auto& p : std::exchange(paint_waits, {})) p->fire();
  }
  ~Win() {
    for (auto& p : paint_waits) p->fire();
  }
};

std::string random_key() {
  unsigned char b[16];
  random_bytes(b, sizeof b);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s.push_back(hex[c >> 4]);
    s.push_back(hex[c & 15]);
  }
  return s;
}

}  // namespace

struct WebKitWindows::Impl {
  GtkWindowBackend window_backend;
  WebKitWebviewBackend webview_backend;
  runtime::EventLoop loop{window_backend, webview_backend};

  WebKitWebContext* ctx = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  WebKitSettings* settings = nullptr;
  WebKitWebsitePolicies* policies = nullptr;
  std::string key = random_key();
  AssetScope scope;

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

  std::mutex m;  // guards the three below
  ipc::Handler handler;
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

  // Bodies that come in parts, until their last part (main thread only).
  BodyParts parts;
  // Command calls leave the main thread once their body is read: one thread, so calls reach
  // the dispatcher (and main-thread handlers the main loop) in the order they came.
  // Declared last: it finishes its queue while everything above still exists.
  ThreadPool calls{"ipc-calls", ThreadPool::Limits{1, 1, 1}};
  // The file side of asset requests: a few threads, so one slow file does not queue the
  // thumbnails of every window behind it.
  ThreadPool files{"asset-files", ThreadPool::Limits{0, 2, 4}};
};

// ---- helpers shared by the scheme handlers -----------------------------------------------

namespace {

void finish_stream(WebKitURISchemeRequest* req, GInputStream* stream, gint64 length, int status,
                   const std::string& content_type,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(status), reason_phrase(status));
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(r, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  // The header map replaces the type set above: the media player needs it to take a file.
  if (!content_type.empty()) soup_message_headers_replace(h, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
}

void finish(WebKitURISchemeRequest* req, HttpAnswer a) {
  auto* body = new std::string(std::move(a.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
  finish_stream(req, s, static_cast<gint64>(g_bytes_get_size(bytes)), a.status, a.content_type,
                a.headers);
  g_object_unref(s);
  g_bytes_unref(bytes);
}

std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* req);

// Runs a scheme handler; an escaped failure still answers the request. A command call's
// failure carries the transport's headers, so that its page reads it.
template <class F>
void serve(const char* what, WebKitURISchemeRequest* req, F&& fn, bool command_call = false) {
  bool answered = false;
  if (!run_guarded(what, [&] { fn(answered); }) && !answered)
    finish(req, command_call ? ipc_refusal(request_headers(req), 500, "internal error") : refusal(500, "internal error"));
}

std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* req) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  if (!h) return out;
  soup_message_headers_foreach(
      h,
      [](const char* name, const char* value, gpointer data) {
        auto& m = *static_cast<std::map<std::string, std::string>*>(data);
        auto& slot = m[lower(name)];
        slot = slot.empty() ? std::string(value) : slot + ", " + value;
      },
      &out);
  return out;
}

struct RequestRef {
  WebKitURISchemeRequest* req;
  explicit RequestRef(WebKitURISchemeRequest* r)
      : req(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~RequestRef() {
    auto* r = req;
    // GObjects go back on the main thread; when the loop is gone the process is ending.
    runtime::post_or_run([r] { g_object_unref(r); });
  }
};

const char* view_uri(WebKitWebView* v) {
  const char* u = v ? webkit_web_view_get_uri(v) : nullptr;
  return u ? u : "";
}

// ---- lumivane:// -----------------------------------------------------------------------

void on_app_scheme(WebKitURISchemeRequest* req, gpointer) {
  serve("lumivane scheme", req, [&](bool& answered) {
    auto url = split_url(webkit_uri_scheme_request_get_uri(req));
    auto path = url ? percent_decode(url->path) : std::nullopt;
    answered = true;
    finish(req, path ? app_scheme_answer(*path) : refusal(400, "bad path"));
  });
}

// ---- ipc:// ----------------------------------------------------------------------------

// Off the main thread (the transport's call thread): decodes and routes one accepted call.
// Only the decoded work reaches the main thread.
void route_call(WebKitWindows::Impl* impl, ipc::Request r, const ipc::Responder& respond) {
  ipc::Handler h;
  {
    std::lock_guard<std::mutex> l(impl->m);
    h = impl->handler;
  }
  if (!h) {
    respond(ipc::Response::error("Command " + r.command + " not found"));
    return;
  }
  std::string name = r.command;
  if (!run_guarded("ipc handler", [&] { h(std::move(r), respond); }))
    L().error("[webview] command {} failed in its handler", name);
}

// Main thread: the call is accepted; its answer may come from any thread. `complete`, when
// given, finishes the request on the call thread (the body's blocks are joined there).
void answer_later(WebKitWindows::Impl* impl, WebKitURISchemeRequest* req, ipc::Request r,
                  std::function<void(ipc::Request&)> complete = nullptr) {
  auto ref = std::make_shared<RequestRef>(req);
  auto once = std::make_shared<std::atomic<bool>>(false);
  ipc::Responder respond = [ref, once](ipc::Response resp) {
    if (once->exchange(true)) return;
    runtime::post_or_run(
        [ref, resp = std::move(resp)]() mutable { finish(ref->req, ipc_answer(resp)); });
  };
  impl->calls.post([impl, r = std::move(r), respond, complete = std::move(complete)]() mutable {
    if (complete) complete(r);
    route_call(impl, std::move(r), respond);
  });
}

// The body of an accepted call, read by asynchronous reads on the main loop into blocks
// of their own: each step copies one small block and nothing is ever moved or regrown on
// the main thread (the engine does not declare the length), so no window waits for a
// large body. The blocks are joined on the call thread. Past the cap the reading stops and
// the call is refused.
struct BodyRead {
  WebKitWindows::Impl* impl = nullptr;
  std::shared_ptr<RequestRef> ref;
  GInputStream* stream = nullptr;
  IpcInput input;  // kept to answer a refusal with the transport's own headers
  ipc::Request request;
  // A block is left uninitialised for the read to fill: zeroing them first was most of
  // the main thread's time in reading a large body.
  std::vector<BodyBlock> blocks;
  std::uint64_t total = 0;
  ~BodyRead() {
    if (stream) g_object_unref(stream);
  }
};

constexpr gsize kBodyBlock = 256 * 1024;

void body_done(std::unique_ptr<BodyRead> st, bool ok) {
  WebKitURISchemeRequest* req = st->ref->req;
  if (!ok) {
    st->input.body_too_large = true;
    auto refused = check_ipc_request(std::move(st->input), st->impl->key);
    if (auto* a = std::get_if<HttpAnswer>(&refused)) return finish(req, std::move(*a));
    return finish(req, ipc_refusal(st->input.headers, 413, "request body too large"));
  }
  auto blocks = std::make_shared<std::vector<BodyBlock>>(std::move(st->blocks));
  auto total = st->total;
  if (st->request.headers.count(std::string(kHeaderPart))) {
    // One part of a large body: kept until the last one has come.
    auto got = st->impl->parts.add(st->request.caller_label, st->request.headers, std::move(*blocks),
                                   total, std::chrono::steady_clock::now());
    using Kind = BodyParts::Outcome::Kind;
    if (got.kind == Kind::Refused) return finish(req, std::move(got.refusal));
    if (got.kind == Kind::Stored) return finish(req, ipc_answer(ipc::Response::json("null")));
    *blocks = std::move(got.blocks);
    total = got.total;
  }
  answer_later(st->impl, req, std::move(st->request), [blocks, total](ipc::Request& r) {
    r.body.reserve(total);
    for (auto& b : *blocks) r.body.append(b.data.get(), b.size);
    blocks->clear();
  });
}

void read_body_step(std::unique_ptr<BodyRead> st) {
  gsize want = std::min<std::uint64_t>(kBodyBlock, kMaxIpcBody + 1 - st->total);
  st->blocks.push_back(BodyBlock{std::make_unique_for_overwrite<char[]>(want), 0});
  char* at = st->blocks.back().data.get();
  GInputStream* stream = st->stream;
  g_input_stream_read_async(
      stream, at, want, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<BodyRead> st(static_cast<BodyRead*>(data));
        WebKitURISchemeRequest* req = st->ref->req;
        serve("ipc body", req, [&](bool& answered) {
          answered = true;
          GError* err = nullptr;
          gssize got = g_input_stream_read_finish(G_INPUT_STREAM(src), res, &err);
          if (got < 0) {
            L().warn("[webview] ipc body read: {}", err ? err->message : "?");
            if (err) g_error_free(err);
            return body_done(std::move(st), false);
          }
          st->blocks.back().size = static_cast<std::size_t>(got);
          st->total += static_cast<std::uint64_t>(got);
          if (st->total > kMaxIpcBody) return body_done(std::move(st), false);
          if (got == 0) return body_done(std::move(st), true);
          read_body_step(std::move(st));
        });
      },
      st.release());
}

void on_ipc_scheme(WebKitURISchemeRequest* req, gpointer data) {
  auto* impl = static_cast<WebKitWindows::Impl*>(data);
  serve("ipc scheme", req, [&](bool& answered) {
    IpcInput in;
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    in.method = method ? method : "GET";
    in.url = webkit_uri_scheme_request_get_uri(req);
    in.headers = request_headers(req);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
    if (auto label = view ? impl->label_of_view(view) : std::nullopt) {
      in.caller_label = *label;
      in.caller_page_url = view_uri(view);
    }
    const bool post = lower(in.method) == "post";
    std::uint64_t declared = 0;
    if (auto it = in.headers.find("content-length"); post && it != in.headers.end()) {
      const std::string& v = it->second;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), declared);
      in.body_too_large = ec == std::errc::result_out_of_range || declared > kMaxIpcBody;
    }
    // Checked before a byte of the body is read: other views and origins, a wrong key and a
    // declared length over the cap are refused at once.
    auto decision = check_ipc_request(in, impl->key);
    if (auto* refused = std::get_if<HttpAnswer>(&decision)) {
      if (refused->status == 403)
        L().warn("[webview] ipc refused: {} (view {})", refused->body,
                 in.caller_label.value_or("unknown"));
      answered = true;
      finish(req, std::move(*refused));
      return;
    }
    answered = true;  // from here the body reader and then the responder own the answer
    auto& request = std::get<ipc::Request>(decision);
    GInputStream* stream = post ? webkit_uri_scheme_request_get_http_body(req) : nullptr;
    if (!stream) return answer_later(impl, req, std::move(request));
    auto st = std::make_unique<BodyRead>();
    st->impl = impl;
    st->ref = std::make_shared<RequestRef>(req);
    st->stream = stream;
    st->input = std::move(in);
    st->request = std::move(request);
    read_body_step(std::move(st));
  }, true);
}

// ---- asset:// --------------------------------------------------------------------------

std::string guess_mime(const fs::path& p) {
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(p.filename().c_str(), nullptr, 0, &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string out = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return out;
}

// What the file side of one asset request answers: a refusal or a slice as bytes, or the
// whole file as an open descriptor that the main thread streams in chunks.
struct AssetReply {
  HttpAnswer answer;
  int fd = -1;
  std::uint64_t length = 0;
};

// Off the main thread: every file-system step of an asset request (resolving, the scope,
// the kind's size cap, reading a slice), so a slow or odd file holds no window.
AssetReply read_asset(const AssetScope& scope, const fs::path& file, const std::string& method,
                      const std::optional<std::string>& range_header,
                      std::vector<std::pair<std::string, std::string>> cors) {
  AssetReply out;
  auto fail = [&](HttpAnswer a) {
    a.headers = cors;
    out.answer = std::move(a);
    return std::move(out);
  };
  std::error_code ec;
  auto canonical = fs::canonical(file, ec);
  if (ec) {
    auto near = fs::weakly_canonical(file, ec);
    return fail(!ec && scope.allows(near) ? refusal(404, "not found") : refusal(403, "forbidden"));
  }
  auto kind = scope.kind_of(canonical);
  if (!kind) {
    L().warn("[webview] asset refused: {}", canonical.string());
    return fail(refusal(403, "forbidden"));
  }
  // Opened without waiting (a FIFO in the folder does not block) and checked on the
  // descriptor itself, so what is measured is what is read.
  int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(refusal(404, "not found"));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(refusal(404, "not found"));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > asset_size_cap(*kind)) {
    ::close(fd);
    L().warn("[webview] asset too large ({} of {} bytes, {}): {}", size, asset_size_cap(*kind),
             asset_kind_name(*kind), canonical.string());
    return fail(asset_too_large(*kind, size));
  }
  auto mime = guess_mime(canonical);
  auto range = range_header ? parse_range(*range_header, size) : decltype(parse_range("", 0)){};
  if (std::holds_alternative<RangeUnsatisfiable>(range)) {
    ::close(fd);
    auto a = refusal(416, "range not satisfiable");
    a.headers = cors;
    a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    out.answer = std::move(a);
    return out;
  }
  cors.emplace_back("Accept-Ranges", "bytes");
  if (method == "HEAD") {
    ::close(fd);
    out.answer.content_type = mime;
    out.answer.headers = cors;
    return out;
  }
  if (auto* r = std::get_if<ByteRange>(&range)) {
    std::uint64_t end = std::min(r->end, r->start + kMaxRangeSlice - 1);
    HttpAnswer a;
    a.status = 206;
    a.content_type = mime;
    a.headers = cors;
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(r->start) + "-" + std::to_string(end) + "/" +
                                                std::to_string(size));
    a.body.resize(end - r->start + 1);
    std::size_t done = 0;
    while (done < a.body.size()) {
      ssize_t n = ::pread(fd, a.body.data() + done, a.body.size() - done, static_cast<off_t>(r->start + done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    a.body.resize(done);
    out.answer = std::move(a);
    return out;
  }
  out.answer.content_type = mime;
  out.answer.headers = cors;
  out.fd = fd;
  out.length = size;
  return out;
}

void on_asset_scheme(WebKitURISchemeRequest* req, gpointer data) {
  auto* impl = static_cast<WebKitWindows::Impl*>(data);
  serve("asset scheme", req, [&](bool& answered) {
    answered = true;
    auto headers = request_headers(req);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
    if (!view || !impl->label_of_view(view) || !is_app_url(view_uri(view)))
      return finish(req, refusal(403, "forbidden"));
    if (auto o = headers.find("origin"); o != headers.end() && o->second != kAppOrigin)
      return finish(req, refusal(403, "forbidden"));
    const char* m = webkit_uri_scheme_request_get_http_method(req);
    std::string method = m ? m : "GET";
    auto cors = asset_cors_headers(headers);
    if (method == "OPTIONS") return finish(req, preflight_answer(headers, "GET, HEAD, OPTIONS"));
    if (method != "GET" && method != "HEAD") {
      auto a = refusal(405, "only GET, HEAD and OPTIONS are allowed");
      a.headers = cors;
      return finish(req, a);
    }
    auto url = split_url(webkit_uri_scheme_request_get_uri(req));
    // Library files are the program's own host's alone ("asset://localhost/...").
    if (url && url->host != "localhost") {
      auto a = refusal(403, "forbidden: host " + url->host);
      a.headers = cors;
      return finish(req, a);
    }
    auto file = url ? asset_file_from_url_path(url->path) : std::nullopt;
    if (!file) {
      auto a = refusal(400, "bad path");
      a.headers = cors;
      return finish(req, a);
    }
    std::optional<std::string> range;
    if (auto r = headers.find("range"); r != headers.end()) range = r->second;
    auto ref = std::make_shared<RequestRef>(req);
    impl->files.post([impl, ref, file = std::move(*file), method, range, cors = std::move(cors)]() mutable {
      auto reply = std::make_shared<AssetReply>();
      if (!run_guarded("asset file", [&] { *reply = read_asset(impl->scope, file, method, range, std::move(cors)); }))
        reply->answer = refusal(500, "internal error");
      runtime::post_or_run([ref, reply] {
        if (reply->fd < 0) return finish(ref->req, std::move(reply->answer));
        // GLib reads a regular file's stream on its own threads, a chunk at a time.
        GInputStream* s = g_unix_input_stream_new(std::exchange(reply->fd, -1), TRUE);
        finish_stream(ref->req, s, static_cast<gint64>(reply->length), 200, reply->answer.content_type,
                      reply->answer.headers);
        g_object_unref(s);
      });
    });
  });
}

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
      if (Win* w = impl->find(*label)) w->page_gone = true;
  });
}

// Once a page has loaded, its own promise tells when its view is on screen (the page sets
// it before it loads its view; an error page has none and counts as painted).
struct PaintProbe {
  WebKitWindows::Impl* impl;
  runtime::WebviewId view;
};

void on_load_changed(WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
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

void on_download_started(WebKitWebContext*, WebKitDownload* d, gpointer) {
  // Program windows never download.
  run_guarded("download-started", [&] { webkit_download_cancel(d); });
}

// A transparent window's backdrop: a cairo surface over a pixmap that another connection
// made and may free; every use of it is trapped, so a pixmap gone meanwhile paints nothing
// instead of ending the program with an X error.
constexpr const char* kBackdropKey = "lv-backdrop";

void destroy_backdrop(gpointer p) {
  GdkDisplay* d = gdk_display_get_default();
  if (d) gdk_x11_display_error_trap_push(d);
  cairo_surface_destroy(static_cast<cairo_surface_t*>(p));
  if (d) gdk_x11_display_error_trap_pop_ignored(d);
}

// What a held window shows in place of its page: its backdrop, darkened, in a pixmap of the
// window's own depth (on the window's display connection), kept for the next hold of the
// same size. Set on the toplevel; `on` while the hold lasts.
constexpr const char* kHoldKey = "lv-hold";

struct Hold {
  Display* x = nullptr;
  Pixmap pixmap = 0;
  cairo_surface_t* surface = nullptr;
  int width = 0, height = 0, depth = 0;
  bool on = false;
};

void destroy_hold(gpointer p) {
  auto* h = static_cast<Hold*>(p);
  GdkDisplay* d = gdk_display_get_default();
  if (d) gdk_x11_display_error_trap_push(d);
  if (h->surface) cairo_surface_destroy(h->surface);
  if (h->pixmap) XFreePixmap(h->x, h->pixmap);
  if (d) gdk_x11_display_error_trap_pop_ignored(d);
  delete h;
}

Hold* hold_of(GtkWidget* top) {
  return top ? static_cast<Hold*>(g_object_get_data(G_OBJECT(top), kHoldKey)) : nullptr;
}

gboolean on_transparent_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// After the web view has put its page down (it replaces what lies beneath, transparency
// included), the backdrop goes under it: visible exactly where the page is transparent.
// While the window is held, the darkened backdrop covers what the page put down instead.
gboolean on_backdrop_draw(GtkWidget* view, cairo_t* cr, gpointer) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  auto* backdrop = top ? static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(top), kBackdropKey)) : nullptr;
  Hold* hold = hold_of(top);
  const bool held = hold && hold->on && hold->surface;
  if (!backdrop && !held) return FALSE;
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(view, top, 0, 0, &x, &y);
  GdkDisplay* d = gtk_widget_get_display(view);
  gdk_x11_display_error_trap_push(d);
  cairo_save(cr);
  cairo_set_operator(cr, held ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_DEST_OVER);
  const double s = gtk_widget_get_scale_factor(view);
  cairo_scale(cr, 1 / s, 1 / s);  // one pixmap pixel per device pixel
  cairo_set_source_surface(cr, held ? hold->surface : backdrop, -x * s, -y * s);
  cairo_paint(cr);
  cairo_restore(cr);
  gdk_x11_display_error_trap_pop_ignored(d);
  return FALSE;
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
    if (auto i = ms.ok() ? platform::primary_monitor_index(ms.monitors) : std::nullopt) {
      const auto& m = ms.monitors[*i];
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
    int s = window_scale(w.window);
    // A window placed by us comes back above the others of its kind (popups mapped since,
    // such as a toast shown again after a snapshot, would otherwise cover it).
    if (GdkWindow* g = gtk_widget_get_window(w.window);
        g && gtk_window_get_window_type(GTK_WINDOW(w.window)) == GTK_WINDOW_POPUP)
      gdk_window_raise(g);
    move_now(w, w.home.x / s, w.home.y / s);
  }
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
    g_signal_connect(win, "draw", G_CALLBACK(on_transparent_draw), nullptr);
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
  if (o.transparent) g_signal_connect_after(view, "draw", G_CALLBACK(on_backdrop_draw), nullptr);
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
  webkit_web_view_load_uri(view, (std::string("lumivane://localhost") + url).c_str());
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
  // The web process gives back what it caches (decoded snapshots, previews, script garbage)
  // once it holds more than a few tens of megabytes, and is never killed for its size.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 128);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 2);
  impl->ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", mgr,
                                              "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(mgr);
  std::vector<std::string> langs;
  auto lang_ptrs = preferred_languages(langs);
  if (!langs.empty()) webkit_web_context_set_preferred_languages(impl->ctx, lang_ptrs.data());
  webkit_web_context_register_uri_scheme(impl->ctx, "lumivane", on_app_scheme, impl, nullptr);
  webkit_web_context_register_uri_scheme(impl->ctx, "ipc", on_ipc_scheme, impl, nullptr);
  webkit_web_context_register_uri_scheme(impl->ctx, "asset", on_asset_scheme, impl, nullptr);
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
  }

  impl->ucm = webkit_user_content_manager_new();
  WebKitUserScript* us = webkit_user_script_new(
      init_script(impl->key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl->ucm, us);
  webkit_user_script_unref(us);

  impl->settings = webkit_settings_new();
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(impl->settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(impl->settings, TRUE);
#endif
  webkit_settings_set_javascript_can_access_clipboard(impl->settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(impl->settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(impl->settings, FALSE);
  // The pages are flat 2D and composited by nobody: no GL paints them.
  webkit_settings_set_hardware_acceleration_policy(impl->settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (const char* c = g_getenv("LUMIVANE_WEBVIEW_CONSOLE"); c && std::strcmp(c, "1") == 0)
    webkit_settings_set_enable_write_console_messages_to_stdout(impl->settings, TRUE);
  impl->policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  // The program's own folders; the shell adds the save folder and files it hands to pages.
  for (const auto& d : {paths::capture_temp_dir(), paths::capture_captures_dir(), paths::archive_dir()})
    impl->scope.allow_dir(d);
  impl->scope.allow_dir(paths::thumbnails_dir(), AssetKind::thumbnail);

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

void WebKitWindows::set_ipc_handler(ipc::Handler handler) {
  std::lock_guard<std::mutex> l(impl_->m);
  impl_->handler = std::move(handler);
}

std::uint64_t WebKitWindows::add_window_listener(std::function<void(const WindowEvent&)> fn) {
  return impl_->listeners.add(std::move(fn));
}
void WebKitWindows::remove_window_listener(std::uint64_t id) { impl_->listeners.remove(id); }

void WebKitWindows::allow_asset_dir(const fs::path& dir, std::optional<AssetKind> kind) {
  impl_->scope.allow_dir(dir, kind);
}
void WebKitWindows::allow_asset_file(const fs::path& file) { impl_->scope.allow_file(file); }
void WebKitWindows::allow_asset_dir_of(std::function<fs::path()> current) {
  impl_->scope.allow_dir_of(std::move(current));
}
std::string WebKitWindows::invoke_key() const { return impl_->key; }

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

std::optional<std::string> WebKitWindows::create(const WindowOptions& options) {
  // What the request itself gets wrong is refused here, before any id is taken.
  if (!valid_window_label(options.label))
    return "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";
  if (!options.url.empty() && options.url.front() != '/')
    return "window url must be a page path such as \"/?mode=toast\"";
  const runtime::WindowId id = runtime::next_window_id();
  if (!impl_->take_label(options.label, id))
    return "a window with label `" + options.label + "` already exists";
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
    return std::string("failed to send message to the webview");
  }
  return is_main_thread() ? *inline_failure : std::nullopt;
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
    // The page's transparency lives in the window's alpha channel until the backdrop goes
    // under it; without one (no alpha visual) there is nothing to show it through.
    GdkVisual* v = gtk_widget_get_visual(w.window);
    if (!w.options.transparent || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(w.window)) || !v ||
        v == gdk_screen_get_system_visual(gtk_widget_get_screen(w.window)))
      return false;
    GObject* o = G_OBJECT(w.window);
    if (!pixmap || width <= 0 || height <= 0) {
      g_object_set_data(o, kBackdropKey, nullptr);
    } else {
      GdkScreen* screen = gtk_widget_get_screen(w.window);
      Display* x = GDK_DISPLAY_XDISPLAY(gdk_screen_get_display(screen));
      Visual* visual = GDK_VISUAL_XVISUAL(gdk_screen_get_system_visual(screen));
      g_object_set_data_full(o, kBackdropKey,
                             cairo_xlib_surface_create(x, Drawable(pixmap), visual, width, height),
                             destroy_backdrop);
    }
    gtk_widget_queue_draw(w.window);
    return true;
  });
}

bool WebKitWindows::hold_page(const std::string& label, double dim) {
  if (!std::isfinite(dim)) return false;
  dim = std::clamp(dim, 0.0, 1.0);
  return with_window(impl_, label, [dim](Win& w) {
    GObject* o = G_OBJECT(w.window);
    auto* backdrop = static_cast<cairo_surface_t*>(g_object_get_data(o, kBackdropKey));
    GdkWindow* g = gtk_widget_get_window(w.window);
    if (!backdrop || !g || !GDK_IS_X11_WINDOW(g)) return false;
    const int bw = cairo_xlib_surface_get_width(backdrop), bh = cairo_xlib_surface_get_height(backdrop);
    if (bw <= 0 || bh <= 0) return false;
    GdkDisplay* d = gtk_widget_get_display(w.window);
    Display* x = GDK_DISPLAY_XDISPLAY(d);
    GdkVisual* v = gtk_widget_get_visual(w.window);
    const int depth = gdk_visual_get_depth(v);
    const Window xid = GDK_WINDOW_XID(g);
    gdk_x11_display_error_trap_push(d);
    Hold* hold = hold_of(w.window);
    if (!hold || hold->width != bw || hold->height != bh || hold->depth != depth) {
      hold = new Hold{x, XCreatePixmap(x, xid, unsigned(bw), unsigned(bh), unsigned(depth)), nullptr, bw, bh, depth};
      hold->surface = cairo_xlib_surface_create(x, hold->pixmap, GDK_VISUAL_XVISUAL(v), bw, bh);
      g_object_set_data_full(o, kHoldKey, hold, destroy_hold);  // lets go of the last one
    }
    // All of it on the display server, on this connection: done before any later request of
    // ours (the window's move on screen) is.
    cairo_t* cr = cairo_create(hold->surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, backdrop, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 0, 0, 0, dim);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(hold->surface);
    // Into the window itself now (a server that keeps a transparent window's picture keeps
    // this one while it is off screen), and as its background (a server that does not
    // paints that where the window comes on screen).
    GC gc = XCreateGC(x, hold->pixmap, 0, nullptr);
    XCopyArea(x, hold->pixmap, xid, gc, 0, 0, unsigned(bw), unsigned(bh), 0, 0);
    XFreeGC(x, gc);
    XSetWindowBackgroundPixmap(x, xid, hold->pixmap);
    XFlush(x);
    const bool ok = gdk_x11_display_error_trap_pop(d) == 0 && cairo_surface_status(hold->surface) == CAIRO_STATUS_SUCCESS;
    hold->on = ok;
    if (!ok) {
      gdk_x11_display_error_trap_push(d);
      XSetWindowBackgroundPixmap(x, xid, None);
      gdk_x11_display_error_trap_pop_ignored(d);
    }
    gtk_widget_queue_draw(w.window);
    return ok;
  });
}

bool WebKitWindows::release_page(const std::string& label) {
  return with_window(impl_, label, [](Win& w) {
    Hold* hold = hold_of(w.window);
    if (!hold || !hold->on) return false;
    hold->on = false;
    if (GdkWindow* g = gtk_widget_get_window(w.window); g && GDK_IS_X11_WINDOW(g)) {
      GdkDisplay* d = gtk_widget_get_display(w.window);
      gdk_x11_display_error_trap_push(d);
      XSetWindowBackgroundPixmap(GDK_DISPLAY_XDISPLAY(d), GDK_WINDOW_XID(g), None);
      gdk_x11_display_error_trap_pop_ignored(d);
    }
    gtk_widget_queue_draw(w.window);
    return true;
  });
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
  std::string error;
  auto payload = json::parse(payload_json, error);
  if (!payload) return std::nullopt;
  msg["payload"] = std::move(*payload);
  msg["event"] = event;
  if (!target.empty()) msg["target"] = target;
  // ASCII-only JSON is a valid script literal (no U+2028/U+2029 surprises).
  return "window.__lumivane_deliver&&window.__lumivane_deliver(" +
         msg.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace lv::webview
