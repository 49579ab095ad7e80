#include "webview/asset_server.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "core/panic.h"
#include "runtime/main_loop.h"
#include "webview/scheme_io.h"

namespace lv::webview {

namespace fs = std::filesystem;

namespace {

// Largest slice one ranged asset answer carries; the media player asks again for the rest.
constexpr std::uint64_t kMaxRangeSlice = 8ull * 1024 * 1024;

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
// the kind's size cap, reading a slice).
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
    webview_log().warn("[webview] asset refused: {}", canonical.string());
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
    webview_log().warn("[webview] asset too large ({} of {} bytes, {}): {}", size, asset_size_cap(*kind),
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

}  // namespace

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
    if (!view || !label_of_view_(view) || !is_app_url(view_uri(view)))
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
    files_.post([this, ref, file = std::move(*file), method, range, cors = std::move(cors)]() mutable {
      auto reply = std::make_shared<AssetReply>();
      if (!run_guarded("asset file", [&] { *reply = read_asset(scope_, file, method, range, std::move(cors)); }))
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

}  // namespace lv::webview
