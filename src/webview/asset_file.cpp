#include "webview/asset_file.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// Whether `fd` is the file at `checked`: a regular file, the same one that stood there at the
// check (device and inode), and by the kernel's own account of where it lies.
bool is_checked_file(int fd, const fs::path& checked, const struct stat& at_check) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_dev != at_check.st_dev || st.st_ino != at_check.st_ino) return false;
  char where[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), where, sizeof where);
  if (n < 0) return errno == ENOENT;  // no /proc: the inode's match decides
  return static_cast<std::size_t>(n) < sizeof where && std::string(where, static_cast<std::size_t>(n)) == checked.native();
}

}  // namespace

AssetReply read_asset(const AssetScope& scope, const fs::path& file, const std::string& method,
                      const std::optional<std::string>& range_header,
                      std::vector<std::pair<std::string, std::string>> cors, const AssetReadOptions& options) {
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
  // What is checked: this path, and the file that stands there now.
  struct stat checked {};
  if (::lstat(canonical.c_str(), &checked) != 0 || !S_ISREG(checked.st_mode)) {
    if (!scope.allows(canonical)) return fail(refusal(403, "forbidden"));
    return fail(refusal(404, "not found"));
  }
  auto kind = scope.kind_of(canonical);
  if (!kind) {
    webview_log().warn("[webview] asset refused: {}", canonical.string());
    return fail(refusal(403, "forbidden"));
  }
  if (options.before_open) options.before_open(canonical);
  // Opened without waiting (a FIFO in the folder does not block) and without following a
  // link, then checked on the descriptor itself: what is served is the file that was checked,
  // and what is measured is what is read.
  int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return fail(refusal(errno == ELOOP ? 403 : 404, errno == ELOOP ? "forbidden" : "not found"));
  if (!is_checked_file(fd, canonical, checked)) {
    ::close(fd);
    webview_log().warn("[webview] asset changed between its check and its opening: {}", canonical.string());
    return fail(refusal(403, "forbidden"));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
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


}  // namespace lv::webview
