/*
 * Answers web view requests for the embedded pages and for local files. Pages are answered at once
 * on the calling thread. For a file, handle checks the view, origin, method, host and path there,
 * then posts a task to files_ that runs read_asset; the reply travels back to the main loop, which
 * finishes the request with bytes or a stream. The request and the reply are held by shared
 * pointers along the way.
 */
#include "webview/asset_server.h"

#include <gio/gunixinputstream.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "core/panic.h"
#include "runtime/main_loop.h"
#include "webview/asset_file.h"
#include "webview/scheme_io.h"

namespace lv::webview {

void AssetServer::on_page_request(WebKitURISchemeRequest* req, gpointer) {
  serve("lumivane scheme", req, [&](bool& answered) {
    auto url = split_url(webkit_uri_scheme_request_get_uri(req));
    auto path = url ? percent_decode(url->path) : std::nullopt;
    answered = true;
    finish(req, path ? app_scheme_answer(*path) : refusal(400, "bad path"));
  });
}

void AssetServer::on_request(WebKitURISchemeRequest* req, gpointer self) {
  static_cast<AssetServer*>(self)->handle(req);
}

void AssetServer::handle(WebKitURISchemeRequest* req) {
  serve("asset scheme", req, [&](bool& answered) {
    answered = true;
    auto headers = request_headers(req);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
    // The label alone is not enough: the view must also be showing one of the program's pages at
    // this moment.
    if (!view || !label_of_view_(view) || !is_app_url(view_uri(view)))
      return finish(req, refusal(403, "forbidden"));
    // A request without an Origin header passes; only one that names another origin is refused.
    if (auto o = headers.find("origin"); o != headers.end() && o->second != kAppOrigin)
      return finish(req, refusal(403, "forbidden"));
    const char* m = webkit_uri_scheme_request_get_http_method(req);
    std::string method = m ? m : "GET";
    auto cors = asset_cors_headers(headers);
    // Answered ahead of the method test below, which would turn OPTIONS away with 405.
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
    // A URL that could not be split skips the host test above and ends here as a 400.
    auto file = url ? asset_file_from_url_path(url->path) : std::nullopt;
    if (!file) {
      auto a = refusal(400, "bad path");
      a.headers = cors;
      return finish(req, a);
    }
    std::optional<std::string> range;
    if (auto r = headers.find("range"); r != headers.end()) range = r->second;
    auto ref = std::make_shared<RequestRef>(req);
    // Method, range and headers are taken from the request beforehand, so the task works on its
    // own copies. It reads scope_ through this, so the server must outlive its queued tasks.
    files_.post([this, ref, file = std::move(*file), method, range, cors = std::move(cors)]() mutable {
      auto reply = std::make_shared<AssetReply>();
      // When the read fails here, the reply still has its initial fd of -1, so the 500 goes out as
      // bytes.
      if (!run_guarded("asset file", [&] { *reply = read_asset(scope_, file, method, range, std::move(cors)); }))
        reply->answer = refusal(500, "internal error");
      runtime::post_or_run([ref, reply] {
        // No descriptor means the answer is complete in itself: a refusal, a HEAD or a ranged
        // slice.
        if (reply->fd < 0) return finish(ref->req, std::move(reply->answer));
        // GLib reads a regular file's stream on its own threads, a chunk at a time.
        GInputStream* s = g_unix_input_stream_new(std::exchange(reply->fd, -1), TRUE);
        // The stream now owns the descriptor and closes it; the exchange leaves -1 in the reply.
        // The status is 200 because ranged answers, with their 206, took the branch above.
        finish_stream(ref->req, s, static_cast<gint64>(reply->length), 200, reply->answer.content_type,
                      reply->answer.headers);
        g_object_unref(s);
      });
    });
  });
}

}  // namespace lv::webview
