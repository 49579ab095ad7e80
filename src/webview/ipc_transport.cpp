#include "webview/ipc_transport.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/panic.h"
#include "core/uuid.h"
#include "runtime/main_loop.h"
#include "webview/scheme_io.h"

namespace lv::webview {

namespace {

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

constexpr gsize kBodyBlock = 256 * 1024;

}  // namespace

// The body of an accepted call, read by asynchronous reads on the main loop into blocks
// of their own: each step copies one small block and nothing is ever moved or regrown on
// the main thread (the engine does not declare the length), so no window waits for a
// large body. The blocks are joined on the call thread. Past the cap the reading stops and
// the call is refused.
struct IpcTransport::BodyRead {
  IpcTransport* transport = nullptr;
  std::shared_ptr<RequestRef> ref;
  GInputStream* stream = nullptr;
  IpcInput input;  // kept to answer a refusal with the transport's own headers
  ipc::Request request;
  // A block is left uninitialised for the read to fill: zeroing them first was most of
  // the main thread's time in reading a large body.
  std::vector<BodyBlock> blocks;
  std::uint64_t total = 0;
  // The most this call's body may hold (its command's cap, else the transport's), and the
  // refusal of more when the cap is the command's.
  std::uint64_t limit = kMaxIpcBody;
  std::string over_limit;
  ~BodyRead() {
    if (stream) g_object_unref(stream);
  }
};

IpcTransport::IpcTransport(LabelOfView label_of_view)
    : label_of_view_(std::move(label_of_view)), key_(random_key()) {}

void IpcTransport::set_handler(ipc::Handler handler) {
  std::lock_guard<std::mutex> l(m_);
  handler_ = std::move(handler);
}

void IpcTransport::set_body_caps(ipc::BodyCaps caps) {
  std::lock_guard<std::mutex> l(m_);
  caps_ = std::move(caps);
}

void IpcTransport::on_request(WebKitURISchemeRequest* req, gpointer self) {
  static_cast<IpcTransport*>(self)->handle(req);
}

// Off the main thread (the call thread): decodes and routes one accepted call. Only the
// decoded work reaches the main thread.
void IpcTransport::route(ipc::Request r, const ipc::Responder& respond) {
  ipc::Handler h;
  {
    std::lock_guard<std::mutex> l(m_);
    h = handler_;
  }
  if (!h) {
    respond(ipc::Response::error("Command " + r.command + " not found"));
    return;
  }
  std::string name = r.command;
  if (!run_guarded("ipc handler", [&] { h(std::move(r), respond); }))
    webview_log().error("[webview] command {} failed in its handler", name);
}

// Main thread: the call is accepted; its answer may come from any thread. `complete`, when
// given, finishes the request on the call thread (the body's blocks are joined there).
void IpcTransport::answer_later(WebKitURISchemeRequest* req, ipc::Request r,
                                std::function<void(ipc::Request&)> complete) {
  auto ref = std::make_shared<RequestRef>(req);
  auto once = std::make_shared<std::atomic<bool>>(false);
  ipc::Responder respond = [ref, once](ipc::Response resp) {
    if (once->exchange(true)) return;
    runtime::post_or_run(
        [ref, resp = std::move(resp)]() mutable { finish(ref->req, ipc_answer(resp)); });
  };
  calls_.post([this, r = std::move(r), respond, complete = std::move(complete)]() mutable {
    if (complete) complete(r);
    route(std::move(r), respond);
  });
}

void IpcTransport::body_done(std::unique_ptr<BodyRead> st, bool ok) {
  WebKitURISchemeRequest* req = st->ref->req;
  IpcTransport* self = st->transport;
  if (!ok && st->total > st->limit && !st->over_limit.empty())
    return finish(req, ipc_refusal(st->input.headers, 413, st->over_limit));
  if (!ok) {
    st->input.body_too_large = true;
    auto refused = check_ipc_request(std::move(st->input), self->key_);
    if (auto* a = std::get_if<HttpAnswer>(&refused)) return finish(req, std::move(*a));
    return finish(req, ipc_refusal(st->input.headers, 413, "request body too large"));
  }
  auto blocks = std::make_shared<std::vector<BodyBlock>>(std::move(st->blocks));
  auto total = st->total;
  if (st->request.headers.count(std::string(kHeaderPart))) {
    // One part of a large body: kept until the last one has come.
    auto got = self->parts_.add(st->request.caller_label, st->request.headers, std::move(*blocks), total,
                                std::chrono::steady_clock::now(), st->limit, st->over_limit);
    using Kind = BodyParts::Outcome::Kind;
    if (got.kind == Kind::Refused) return finish(req, std::move(got.refusal));
    if (got.kind == Kind::Stored) return finish(req, ipc_answer(ipc::Response::json("null")));
    *blocks = std::move(got.blocks);
    total = got.total;
  }
  self->answer_later(req, std::move(st->request), [blocks, total](ipc::Request& r) {
    r.body.reserve(total);
    for (auto& b : *blocks) r.body.append(b.data.get(), b.size);
    blocks->clear();
  });
}

void IpcTransport::read_body_step(std::unique_ptr<BodyRead> st) {
  gsize want = std::min<std::uint64_t>(kBodyBlock, st->limit + 1 - st->total);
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
            webview_log().warn("[webview] ipc body read: {}", err ? err->message : "?");
            if (err) g_error_free(err);
            return body_done(std::move(st), false);
          }
          st->blocks.back().size = static_cast<std::size_t>(got);
          st->total += static_cast<std::uint64_t>(got);
          if (st->total > st->limit) return body_done(std::move(st), false);
          if (got == 0) return body_done(std::move(st), true);
          read_body_step(std::move(st));
        });
      },
      st.release());
}

void IpcTransport::handle(WebKitURISchemeRequest* req) {
  serve(
      "ipc scheme", req,
      [&](bool& answered) {
        IpcInput in;
        const char* method = webkit_uri_scheme_request_get_http_method(req);
        in.method = method ? method : "GET";
        in.url = webkit_uri_scheme_request_get_uri(req);
        in.headers = request_headers(req);
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
        if (auto label = view ? label_of_view_(view) : std::nullopt) {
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
        auto decision = check_ipc_request(in, key_);
        if (auto* refused = std::get_if<HttpAnswer>(&decision)) {
          if (refused->status == 403)
            webview_log().warn("[webview] ipc refused: {} (view {})", refused->body,
                               in.caller_label.value_or("unknown"));
          answered = true;
          finish(req, std::move(*refused));
          return;
        }
        answered = true;  // from here the body reader and then the responder own the answer
        auto& request = std::get<ipc::Request>(decision);
        ipc::BodyCaps caps;
        {
          std::lock_guard<std::mutex> l(m_);
          caps = caps_;
        }
        std::optional<ipc::BodyCap> cap = caps ? caps(request.command) : std::nullopt;
        if (cap && cap->bytes < kMaxIpcBody && post && declared > cap->bytes)
          return finish(req, ipc_refusal(in.headers, 413, cap->refusal));
        GInputStream* stream = post ? webkit_uri_scheme_request_get_http_body(req) : nullptr;
        if (!stream) return answer_later(req, std::move(request));
        auto st = std::make_unique<BodyRead>();
        if (cap && cap->bytes < kMaxIpcBody) {
          st->limit = cap->bytes;
          st->over_limit = cap->refusal;
        }
        st->transport = this;
        st->ref = std::make_shared<RequestRef>(req);
        st->stream = stream;
        st->input = std::move(in);
        st->request = std::move(request);
        read_body_step(std::move(st));
      },
      true);
}

}  // namespace lv::webview
