/*
 * Decides what to answer for the program's three URL schemes without touching WebKit: requests
 * come in as strings and header maps, and answers leave as HttpAnswer values. Page requests are
 * looked up among the built-in assets and get a content policy made from script hashes. Command
 * calls pass a fixed series of checks before they become an ipc::Request, and bodies sent in
 * pieces are gathered by BodyParts, which keeps a running byte count over its unfinished calls.
 * File requests are turned into a path, matched against the AssetScope rules and cut to a byte
 * range. AssetScope locks its lists; BodyParts takes no lock, so its calls must not overlap.
 */
#include "webview/scheme_logic.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include "assets/assets.h"

namespace lv::webview {

namespace fs = std::filesystem;

// Names are compared without regard to case, and the first match wins when a name was added twice.
std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  auto want = lower(name);
  for (auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return std::nullopt;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which bytes above 127 are
  // where char is signed. The length stays the same, and inline_script_hashes relies on that.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    // Codes outside the table still get a phrase: 302 gives "OK" and 502 gives "Error".
    default: return status < 400 ? "OK" : "Error";
  }
}

// Decodes %XX pairs and leaves other characters alone, "+" included. A cut-off or non-hex escape
// fails the whole string instead of passing through: "a%2Fb" gives "a/b", while "a%2" and "a%zz"
// give nothing.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int h = hex(s[i + 1]), l = hex(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      c = static_cast<char>(h * 16 + l);
      i += 2;
    }
    // Checked after decoding, so a raw zero byte and "%00" are both refused; either would cut the
    // string short in a C call.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::optional<UrlParts> split_url(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts p;
  p.scheme = lower(url.substr(0, colon));
  for (char c : p.scheme)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return std::nullopt;
  auto rest = url.substr(colon + 3);
  auto cut = rest.find_first_of("/?#");
  p.host = lower(rest.substr(0, cut));
  // An "@" is refused, so a user-info part can't be mistaken for the host.
  if (p.host.find_first_of(" \t\r\n@") != std::string::npos) return std::nullopt;
  if (cut == std::string_view::npos) {
    p.path = "/";
    return p;
  }
  rest = rest.substr(cut);
  // The fragment goes before the query is looked for, because a "?" after "#" belongs to the
  // fragment.
  auto frag = rest.find('#');
  if (frag != std::string_view::npos) rest = rest.substr(0, frag);
  auto q = rest.find('?');
  p.path = std::string(rest.substr(0, q));
  if (p.path.empty()) p.path = "/";
  if (q != std::string_view::npos) p.query = std::string(rest.substr(q + 1));
  return p;
}

bool is_app_url(std::string_view url) {
  auto p = split_url(url);
  // The host must match exactly, so "localhost:80" is not a page of the program.
  return p && p->scheme == kAppScheme && p->host == "localhost";
}

// ---- lumivane:// ------------------------------------------------------------------------

std::string app_asset_path(std::string_view url_path) {
  if (url_path.empty() || url_path == "/") return "/index.html";
  return std::string(url_path);
}

// Gives a script's hash in the form a policy's script-src expects, single quotes included: the 32
// digest bytes become 44 base64 characters. The input must be the script's exact bytes, since a
// changed space changes the hash.
std::string sha256_source(std::string_view bytes) {
  GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(c, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(c, digest, &len);
  g_checksum_free(c);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  // Tags are searched in a lower-case copy, but the hash is taken from the original text. Both
  // have the same length, so positions carry over: in "<script>A</script>" tag_end is 7 and close
  // is 9, which hashes the one byte "A".
  std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    auto tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string_view tag(low.data() + pos, tag_end - pos);
    auto close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    // A script counts as external when "src=" follows a space, tab or newline, so an attribute
    // such as data-src doesn't hide an inline script.
    bool external = tag.find(" src=") != std::string_view::npos ||
                    tag.find("\tsrc=") != std::string_view::npos ||
                    tag.find("\nsrc=") != std::string_view::npos;
    if (!external) out.push_back(sha256_source(html.substr(tag_end + 1, close - tag_end - 1)));
    pos = close + 8;
  }
  return out;
}

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string script_src = "'self'";
  for (auto& h : script_hashes) script_src += " " + h;
  const std::pair<const char*, std::string> directives[] = {
      {"default-src", "'self'"},
      {"img-src", "'self' asset: data: blob:"},
      {"media-src", "'self' asset: blob:"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"script-src", script_src},
      {"connect-src", "'self' ipc: asset:"},
      {"font-src", "'self' data:"},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
      {"frame-src", "'none'"},
  };
  std::string out;
  for (auto& [name, sources] : directives) {
    // The separator goes in front of every directive but the first, so the policy has no trailing
    // semicolon.
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += sources;
  }
  return out;
}

HttpAnswer refusal(int status, std::string text) {
  HttpAnswer a;
  a.status = status;
  a.content_type = "text/plain";
  a.body = std::move(text);
  return a;
}

HttpAnswer app_scheme_answer(std::string_view url_path) {
  auto path = app_asset_path(url_path);
  const auto* asset = assets::find(path);
  if (!asset) return refusal(404, "not found: " + path);
  HttpAnswer a;
  a.content_type = std::string(asset->mime);
  a.body.assign(asset->text());
  if (asset->mime.starts_with("text/html")) {
    // The hashes of the document's own inline scripts and of the module scripts it loads,
    // so the policy stays exact for whatever the build produced.
    auto hashes = inline_script_hashes(asset->text());
    for (const auto& other : assets::all()) {
      if (other.mime.find("javascript") == std::string_view::npos) continue;
      // A script counts as loaded by the page when its path occurs anywhere in the HTML text; one
      // named just inside another script adds no hash.
      if (asset->text().find(other.path) == std::string_view::npos) continue;
      hashes.push_back(sha256_source(other.text()));
    }
    a.headers.emplace_back("Content-Security-Policy", content_security_policy(hashes));
  }
  a.headers.emplace_back("Cache-Control", "no-cache");
  return a;
}

// ---- ipc:// -----------------------------------------------------------------------------

namespace {

// The allowed origin is named just for the program's own pages. Vary is sent in both cases,
// because the answer depends on the Origin header and a cache must not reuse it for another
// origin.
std::vector<std::pair<std::string, std::string>> cors_headers(
    const std::map<std::string, std::string>& request_headers) {
  std::vector<std::pair<std::string, std::string>> h;
  auto o = request_headers.find("origin");
  if (o != request_headers.end() && o->second == kAppOrigin)
    h.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  h.emplace_back("Vary", "Origin");
  return h;
}

// The lookup is exact, so the name must be in lower case like the keys from request_headers. The
// pointer refers into the map and lives no longer than its entry.
const std::string* find_header(const std::map<std::string, std::string>& h,
                               std::string_view name) {
  auto it = h.find(std::string(name));
  return it == h.end() ? nullptr : &it->second;
}

}  // namespace

// Answers the browser's question before a cross-origin call. The requested header names are echoed
// back as they came, and the browser may keep the answer for 600 seconds, or ten minutes.
HttpAnswer preflight_answer(const std::map<std::string, std::string>& headers,
                            std::string_view methods) {
  HttpAnswer a;
  a.status = 204;
  a.headers = cors_headers(headers);
  a.headers.emplace_back("Access-Control-Allow-Methods", std::string(methods));
  if (auto* req = find_header(headers, "access-control-request-headers"))
    a.headers.emplace_back("Access-Control-Allow-Headers", *req);
  a.headers.emplace_back("Access-Control-Max-Age", "600");
  return a;
}

// Besides the allowed origin, the status header must be listed as exposed, or the page's script
// could not read it and tell that the call failed.
HttpAnswer ipc_refusal(const std::map<std::string, std::string>& request_headers, int status,
                       std::string text) {
  HttpAnswer a = refusal(status, std::move(text));
  a.headers = cors_headers(request_headers);
  a.headers.emplace_back("Access-Control-Expose-Headers", std::string(kHeaderStatus));
  a.headers.emplace_back(std::string(kHeaderStatus), "error");
  return a;
}

// Checks run from who is asking to what is asked, and the first failure decides the answer.
// Refusals of a foreign page or origin carry no cross-origin headers, while later ones go through
// with_cors so that the calling page can read them.
IpcDecision check_ipc_request(const IpcInput& in, std::string_view invoke_key) {
  auto with_cors = [&](HttpAnswer a) { return ipc_refusal(in.headers, a.status, std::move(a.body)); };
  // Only our own views showing our own pages may call commands, whatever the request says.
  if (!in.caller_label || !is_app_url(in.caller_page_url))
    return refusal(403, "forbidden: the request does not come from a page of this program");
  auto origin = in.headers.find("origin");
  // A missing origin passes here: OPTIONS is then answered, but a POST fails with 400 at the
  // required headers below.
  if (origin != in.headers.end() && origin->second != kAppOrigin)
    return refusal(403, "forbidden: origin " + origin->second);

  auto method = in.method;
  std::transform(method.begin(), method.end(), method.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (method == "OPTIONS") return preflight_answer(in.headers, "POST, OPTIONS");
  if (method != "POST") return with_cors(refusal(405, "only POST and OPTIONS are allowed"));

  for (auto name : {std::string_view("origin"), kHeaderCallback, kHeaderError, kHeaderInvokeKey})
    if (!find_header(in.headers, name))
      return with_cors(refusal(400, "missing " + std::string(name) + " header"));
  // The loop above has shown that this header exists, so the pointer is not null; moving this
  // check ahead of the loop would break that.
  if (*find_header(in.headers, kHeaderInvokeKey) != invoke_key)
    return with_cors(refusal(403, "forbidden: invalid invoke key"));
  if (in.body_too_large || in.body.size() > kMaxIpcBody)
    return with_cors(refusal(413, "request body too large"));

  auto url = split_url(in.url);
  if (!url || url->path.size() < 2) return with_cors(refusal(400, "missing command name"));
  // split_url gives a path that starts with "/", so one character is dropped before decoding:
  // "/plugin%3Adialog%7Cmessage" becomes "plugin:dialog|message".
  auto name = percent_decode(std::string_view(url->path).substr(1));
  if (!name || name->empty()) return with_cors(refusal(400, "invalid command name"));

  ipc::Request r;
  r.command = std::move(*name);
  r.caller_label = *in.caller_label;
  r.headers = in.headers;
  r.body = in.body;
  auto ct = in.headers.find("content-type");
  std::string type = ct == in.headers.end() ? "" : lower(ct->second);
  // A missing or different content type is treated as JSON; raw bytes must be announced as
  // application/octet-stream. The prefix test lets parameters follow the type.
  r.json_body = !type.starts_with("application/octet-stream");
  return r;
}

HttpAnswer ipc_answer(const ipc::Response& r) {
  HttpAnswer a;
  a.status = r.status;
  a.content_type = r.content_type;
  a.body = r.body;
  // The origin is named without a look at the request, because a POST that passed
  // check_ipc_request came from this origin.
  a.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  a.headers.emplace_back("Access-Control-Expose-Headers", std::string(kHeaderStatus));
  a.headers.emplace_back(std::string(kHeaderStatus),
                         r.status >= 200 && r.status < 300 ? "ok" : "error");
  a.headers.emplace_back("Vary", "Origin");
  return a;
}

// ---- body parts ----------------------------------------------------------------------

namespace {

// Reads "index/count" with the index counted from zero: "0/3" and "2/3" are accepted, "3/3" is
// past the end, and "0/1" is refused because a body in one piece needs no parts.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_part(std::string_view v) {
  auto slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::uint32_t index = 0, count = 0;
  auto num = [](std::string_view t, std::uint32_t& out) {
    // Nine digits reach at most 999999999, which fits in 32 bits.
    if (t.empty() || t.size() > 9) return false;
    for (char c : t)
      if (c < '0' || c > '9') return false;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && end == t.data() + t.size();
  };
  if (!num(v.substr(0, slash), index) || !num(v.substr(slash + 1), count)) return std::nullopt;
  if (count < 2 || index >= count) return std::nullopt;
  return std::make_pair(index, count);
}

}  // namespace

// Takes one part of a body and answers with the whole once the last part is in. held_ is the sum
// of the totals of the calls in calls_, so each path that erases a call first subtracts its total.
// Two parts of 4 and 6 bytes raise held_ to 4 and then 10; the second returns both parts' blocks
// with total 10 and takes held_ back down by 10.
BodyParts::Outcome BodyParts::add(const std::string& caller,
                                  const std::map<std::string, std::string>& headers,
                                  std::vector<BodyBlock> blocks, std::uint64_t size,
                                  std::chrono::steady_clock::time_point now, std::uint64_t cap,
                                  const std::string& cap_refusal) {
  Outcome out;
  auto refuse = [&](int status, std::string text) {
    out.kind = Outcome::Kind::Refused;
    out.refusal = ipc_refusal(headers, status, std::move(text));
    return std::move(out);
  };
  // Calls whose page went away mid-way are let go.
  for (auto it = calls_.begin(); it != calls_.end();) {
    // Idle calls are cleared when another part arrives, not by a timer, and before the size check
    // so that their bytes don't count against the new part.
    if (now - it->second.last > kPartsIdle) {
      held_ -= it->second.total;
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
  auto part_header = headers.find(std::string(kHeaderPart));
  auto call_header = headers.find(std::string(kHeaderCall));
  if (part_header == headers.end() || call_header == headers.end() || call_header->second.empty() ||
      call_header->second.size() > 64)
    return refuse(400, "invalid body part headers");
  auto part = parse_part(part_header->second);
  if (!part) return refuse(400, "invalid body part headers");
  auto [index, count] = *part;
  // The caller is part of the key, so two callers that choose the same call id don't mix their
  // parts.
  const auto key = std::make_pair(caller, call_header->second);
  auto it = calls_.find(key);
  if (index == 0) {
    if (it != calls_.end()) {  // the same id again: the earlier call is over
      held_ -= it->second.total;
      calls_.erase(it);
    }
    it = calls_.emplace(key, Call{0, count, 0, {}, now}).first;
  }
  // Parts must come in strict order with an unchanged count. A repeated, skipped or unknown part
  // ends the whole call, and its sender has to begin again at part 0.
  if (it == calls_.end() || it->second.next != index || it->second.count != count) {
    if (it != calls_.end()) {
      held_ -= it->second.total;
      calls_.erase(it);
    }
    return refuse(400, "body part " + part_header->second + " out of order");
  }
  Call& c = it->second;
  // Two limits apply before the part is kept: kMaxIpcBody for the bytes of all unfinished calls
  // together, and cap for this call alone. held_ already includes c.total, so just the new size is
  // added.
  if (held_ + size > kMaxIpcBody || c.total + size > cap) {
    // The caller's own text is used when this call's cap was exceeded; if just the shared limit
    // was hit, the general text is given.
    const bool own_cap = c.total + size > cap && !cap_refusal.empty();
    held_ -= c.total;
    calls_.erase(it);
    return refuse(413, own_cap ? cap_refusal : "request body too large");
  }
  c.total += size;
  held_ += size;
  c.last = now;
  ++c.next;
  for (auto& b : blocks) c.blocks.push_back(std::move(b));
  // More parts are due, so the outcome goes back with its default kind and the blocks stay in the
  // call.
  if (index + 1 < count) return out;
  out.kind = Outcome::Kind::Whole;
  out.blocks = std::move(c.blocks);
  out.total = c.total;
  // The total is read before the erase, which destroys the call that c refers to.
  held_ -= c.total;
  calls_.erase(it);
  return out;
}

// ---- asset:// ---------------------------------------------------------------------------

std::uint64_t asset_size_cap(AssetKind kind) {
  switch (kind) {
    case AssetKind::thumbnail: return kMaxThumbnailAsset;
    case AssetKind::video: return kMaxVideoAsset;
    case AssetKind::image: break;
  }
  return kMaxImageAsset;
}

const char* asset_kind_name(AssetKind kind) {
  switch (kind) {
    case AssetKind::thumbnail: return "thumbnail";
    case AssetKind::video: return "video";
    case AssetKind::image: break;
  }
  return "image";
}

// Judges by the extension alone, without opening the file: "A.MP4" is a video, and an unknown or
// missing extension counts as an image. Thumbnails can't be told by name; that kind comes from
// allow_dir.
AssetKind asset_kind_by_name(const fs::path& file) {
  std::string ext = lower(file.extension().string());
  for (const char* v : {".mp4", ".m4v", ".webm", ".mkv", ".mov"})
    if (ext == v) return AssetKind::video;
  return AssetKind::image;
}

HttpAnswer asset_too_large(AssetKind kind, std::uint64_t size) {
  return refusal(413, std::string("file too large for a ") + asset_kind_name(kind) + ": " + std::to_string(size) +
                          " bytes, at most " + std::to_string(asset_size_cap(kind)));
}

void AssetScope::allow_dir(const fs::path& dir, std::optional<AssetKind> kind) {
  if (dir.empty()) return;
  std::lock_guard<std::mutex> l(m_);
  // The path is stored as given and resolved at each question in kind_of, so a folder may be
  // allowed before it exists. Without a kind, its files are judged by name.
  dirs_.emplace_back(dir, kind);
}

void AssetScope::allow_file(const fs::path& file) {
  if (file.empty()) return;
  std::lock_guard<std::mutex> l(m_);
  files_.push_back(file);
}

// The folder is asked for anew at each question, so it may change while the program runs.
// Extensions need their leading dot, as in ".png", because they are compared with what
// fs::path::extension returns.
void AssetScope::allow_files_in(std::function<fs::path()> current, std::vector<std::string> extensions,
                                std::function<bool(const fs::path&)> usable) {
  if (!current) return;
  for (auto& e : extensions) e = lower(e);
  std::lock_guard<std::mutex> l(m_);
  dir_sources_.push_back({std::move(current), std::move(extensions), std::move(usable)});
}

// Tells whether a file may be served and as what kind; nothing means no rule allows it. The path
// must already be canonical, because it is compared as text with resolved folders and a link or
// ".." left in it would defeat the match.
std::optional<AssetKind> AssetScope::kind_of(const fs::path& canonical) const {
  decltype(dirs_) dirs;
  std::vector<fs::path> files;
  decltype(dir_sources_) sources;
  {
    std::lock_guard<std::mutex> l(m_);
    dirs = dirs_;
    files = files_;
    sources = dir_sources_;
  }
  std::error_code ec;
  // The most specific folder decides the kind: the thumbnails may lie inside a library folder.
  std::optional<AssetKind> found;
  std::size_t depth = 0;
  const auto& target = canonical.native();
  for (auto& [d, kind] : dirs) {
    auto c = fs::canonical(d, ec);
    if (ec) continue;
    std::string root = c.native();
    // The closing slash keeps neighbours apart: "/a/lib/" is no prefix of "/a/library/x.png". The
    // size test below also leaves out the folder itself.
    if (!root.ends_with('/')) root += '/';
    if (target.size() <= root.size() || target.compare(0, root.size(), root) != 0) continue;
    // A folder allowed twice counts with its fixed kind.
    if (root.size() > depth || (root.size() == depth && kind)) {
      depth = root.size();
      found = kind.value_or(asset_kind_by_name(canonical));
    }
  }
  if (found) return found;
  for (auto& f : files) {
    auto c = fs::canonical(f, ec);
    if (!ec && c == canonical) return asset_kind_by_name(canonical);
  }
  // Asked outside the lock: a source may take locks of its own. Only the files of the named
  // types directly in the folder, never what else it holds; the type first, then the folder,
  // and only then the folder's own checks.
  const auto ext = lower(canonical.extension().string());
  for (auto& source : sources) {
    if (std::find(source.extensions.begin(), source.extensions.end(), ext) == source.extensions.end()) continue;
    fs::path d = source.current();
    // An empty path is not absolute, so a source with no folder at present is passed over.
    if (!d.is_absolute()) continue;
    auto c = fs::canonical(d, ec);
    // Comparing the parent folder for equality leaves out files in subfolders, unlike the prefix
    // match used for dirs_.
    if (ec || canonical.parent_path() != c) continue;
    if (source.usable && !source.usable(d)) continue;
    return asset_kind_by_name(canonical);
  }
  return std::nullopt;
}

// "/%2Fhome%2Fa.png" decodes to "//home/a.png" and gives "/home/a.png"; "/home/a.png" leaves the
// relative "home/a.png" and is refused. Nothing is resolved here, so the result must be made
// canonical before kind_of sees it.
std::optional<fs::path> asset_file_from_url_path(std::string_view url_path) {
  auto decoded = percent_decode(url_path);
  if (!decoded) return std::nullopt;
  std::string_view p(*decoded);
  // The URL path is "/" followed by the encoded absolute path.
  if (p.starts_with('/')) p.remove_prefix(1);
  if (!p.starts_with('/')) return std::nullopt;
  return fs::path(std::string(p));
}

// Has three results: a range with both ends included, unsatisfiable, or monostate when the header
// is malformed or lists several ranges. For a size of 1000, "bytes=900-2000" gives 900 to 999,
// "bytes=1000-" is unsatisfiable and "bytes=5-2" gives monostate.
std::variant<std::monostate, ByteRange, RangeUnsatisfiable> parse_range(std::string_view header,
                                                                        std::uint64_t size) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  header = trim(header);
  if (!header.starts_with("bytes=")) return std::monostate{};
  auto spec = trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return std::monostate{};
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::monostate{};
  auto num = [](std::string_view s, std::uint64_t& v) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be digits that fit in 64 bits; an overflow or a stray character makes
    // the number invalid.
    return ec == std::errc() && p == s.data() + s.size();
  };
  auto a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
  std::uint64_t start = 0, end = 0;
  if (a.empty()) {  // suffix range: the last n bytes
    std::uint64_t n = 0;
    if (!num(b, n)) return std::monostate{};
    if (n == 0 || size == 0) return RangeUnsatisfiable{};
    // With size 1000, "-200" starts at 800, and "-5000" starts at 0 and covers the whole file. An
    // empty file was turned away above, so size - 1 can't wrap around.
    start = n >= size ? 0 : size - n;
    return ByteRange{start, size - 1};
  }
  if (!num(a, start)) return std::monostate{};
  if (b.empty()) {
    end = size == 0 ? 0 : size - 1;
  } else {
    if (!num(b, end) || end < start) return std::monostate{};
    if (end >= size) end = size == 0 ? 0 : size - 1;
  }
  // This also catches an empty file, where even start 0 lies past the end.
  if (start >= size) return RangeUnsatisfiable{};
  return ByteRange{start, end};
}

// Content-Range and Accept-Ranges must be exposed for a page's script to read them across origins;
// Accept-Ranges tells the media player that it can seek by asking for parts.
std::vector<std::pair<std::string, std::string>> asset_cors_headers(
    const std::map<std::string, std::string>& request_headers) {
  auto h = cors_headers(request_headers);
  h.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
  h.emplace_back("Accept-Ranges", "bytes");
  return h;
}

}  // namespace lv::webview
