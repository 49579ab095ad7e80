#pragma once
// What the three custom schemes answer, as plain functions over plain types, so the rules
// (which path serves which asset, which IPC request is accepted, which file may be read)
// are tested without a display. webkit_windows.cpp moves bytes between these and WebKit.
//
//   lumivane://localhost/<path>   the embedded page ("/" and "/?mode=..." answer /index.html)
//   ipc://localhost/<command>     command calls: POST (JSON or octet-stream body), OPTIONS
//   asset://localhost/<%-path>    local files inside the program's own folders
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/ipc.h"

namespace lv::webview {

inline constexpr std::string_view kAppScheme = "lumivane";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kAssetScheme = "asset";
// The one origin whose pages may call commands and read assets.
inline constexpr std::string_view kAppOrigin = "lumivane://localhost";
inline constexpr std::string_view kAppUrlPrefix = "lumivane://localhost/";

// Request headers of a command call (names compare without regard to case).
inline constexpr std::string_view kHeaderInvokeKey = "lumivane-invoke-key";
inline constexpr std::string_view kHeaderCallback = "lumivane-callback";
inline constexpr std::string_view kHeaderError = "lumivane-error";
// Response header telling success ("ok") from failure ("error").
inline constexpr std::string_view kHeaderStatus = "Lumivane-Status";

inline constexpr std::uint64_t kMaxIpcBody = 256ull * 1024 * 1024;

// A large body comes in parts, one request each, so that the engine hands no single huge
// request to the main thread: "Lumivane-Part: <index>/<count>" and "Lumivane-Call: <id>"
// name a part and its call. Every part carries the call's headers; parts before the last
// are answered "null" once stored, the last one is the call and gets its answer.
inline constexpr std::string_view kHeaderPart = "lumivane-part";
inline constexpr std::string_view kHeaderCall = "lumivane-call";
inline constexpr std::uint64_t kBodyPartSize = 4ull * 1024 * 1024;  // what the page sends

// One answer to a scheme request.
struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

std::string lower(std::string_view s);
const char* reason_phrase(int status);

// Percent-decoding of a URL path; nullopt for a malformed escape or a decoded NUL byte.
std::optional<std::string> percent_decode(std::string_view s);
// Splits "scheme://host/path?query#frag" into host and path (query and fragment dropped).
struct UrlParts {
  std::string scheme, host, path, query;
};
std::optional<UrlParts> split_url(std::string_view url);
// True when `url` is a page of the application origin. Unparsable URLs are not.
bool is_app_url(std::string_view url);

// ---- lumivane:// ------------------------------------------------------------------------

// The embedded asset path a URL path names: "/" and "" → "/index.html".
std::string app_asset_path(std::string_view url_path);
// 'sha256-<base64>' of each inline <script> (one without src) in an HTML document.
std::vector<std::string> inline_script_hashes(std::string_view html);
// 'sha256-<base64>' of bytes.
std::string sha256_source(std::string_view bytes);
// The content security policy of an HTML document: ten directives, script-src extended
// with the given hash sources.
std::string content_security_policy(const std::vector<std::string>& script_hashes);
// The answer for a URL path of the app scheme; HTML answers carry the policy as a header.
HttpAnswer app_scheme_answer(std::string_view url_path);

// ---- ipc:// -----------------------------------------------------------------------------

struct IpcInput {
  std::string method;
  std::string url;                              // full request URL
  std::map<std::string, std::string> headers;   // names lower-cased
  std::string body;
  bool body_too_large = false;                  // the body went past kMaxIpcBody
  std::optional<std::string> caller_label;      // our web view that sent it, if it is ours
  std::string caller_page_url;                  // that web view's main-frame URL
};

// Either a refusal to send back at once, or a request for the command layer.
using IpcDecision = std::variant<HttpAnswer, ipc::Request>;
IpcDecision check_ipc_request(const IpcInput& in, std::string_view invoke_key);
// The HTTP answer for a command's response (status, content type, CORS, status header).
HttpAnswer ipc_answer(const ipc::Response& r);
// The answer to a CORS preflight (OPTIONS) from the app origin.
HttpAnswer preflight_answer(const std::map<std::string, std::string>& headers,
                            std::string_view methods);
// A refusal with a text body.
HttpAnswer refusal(int status, std::string text);
// A refusal of a call from our page: with the transport's CORS and status headers, so the
// page reads the refusal's own text instead of a failed load.
HttpAnswer ipc_refusal(const std::map<std::string, std::string>& request_headers, int status,
                       std::string text);

// One block of a request body as it was read.
struct BodyBlock {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

// The parts of calls whose bodies come in parts, per calling window and call id. Parts
// come in order (the page sends the next once the last is answered); a call is given up
// when a part is out of order, when its bodies together pass kMaxIpcBody, and when its
// next part has not come for kPartsIdle. Used on one thread (the main loop).
class BodyParts {
 public:
  static constexpr auto kPartsIdle = std::chrono::seconds(30);

  struct Outcome {
    enum class Kind {
      Stored,
      Whole,
      Refused
    } kind = Kind::Stored;
    std::vector<BodyBlock> blocks;  // Whole: every part's blocks in order
    std::uint64_t total = 0;        // Whole: their bytes
    HttpAnswer refusal;             // Refused
  };
  // Adds one part (its headers as the request gave them); a request without the part
  // headers is not a part and is refused here. `cap` is the most the call's parts may hold
  // together, `cap_refusal` the text of a call past it.
  Outcome add(const std::string& caller, const std::map<std::string, std::string>& headers,
              std::vector<BodyBlock> blocks, std::uint64_t size,
              std::chrono::steady_clock::time_point now, std::uint64_t cap = kMaxIpcBody,
              const std::string& cap_refusal = {});
  std::size_t pending() const { return calls_.size(); }

 private:
  struct Call {
    std::uint32_t next = 0, count = 0;
    std::uint64_t total = 0;
    std::vector<BodyBlock> blocks;
    std::chrono::steady_clock::time_point last;
  };
  std::map<std::pair<std::string, std::string>, Call> calls_;
  std::uint64_t held_ = 0;  // bytes of every call in progress
};

// ---- asset:// ---------------------------------------------------------------------------

// Folders and files that pages may read through the asset scheme. Thread-safe.
// What an asset file is, for the most bytes the scheme serves of it: a page decodes an
// image or a thumbnail whole, and reads a video in slices.
enum class AssetKind {
  thumbnail,
  image,
  video
};
inline constexpr std::uint64_t kMaxThumbnailAsset = 8ull << 20;
inline constexpr std::uint64_t kMaxImageAsset = 512ull << 20;
inline constexpr std::uint64_t kMaxVideoAsset = 4ull << 30;
std::uint64_t asset_size_cap(AssetKind kind);
const char* asset_kind_name(AssetKind kind);
// A video by its file name (mp4, webm, mkv, mov), else an image.
AssetKind asset_kind_by_name(const std::filesystem::path& file);
// The refusal of a file larger than its kind allows.
HttpAnswer asset_too_large(AssetKind kind, std::uint64_t size);

class AssetScope {
 public:
  // A folder whose files are all of `kind`, or (none) of the kind their names give.
  void allow_dir(const std::filesystem::path& dir, std::optional<AssetKind> kind = std::nullopt);
  void allow_file(const std::filesystem::path& file);
  // A folder that may change while the program runs (the save folder follows the settings),
  // of which only the files the program puts there are read: `current` names it at each
  // check (an empty or relative answer allows nothing), and a file is allowed when it lies
  // directly in it with one of `extensions` (".png", compared without regard to case) and the
  // folder passes `usable` (when given). The type and the folder are compared first, so
  // `current` runs only for a file of those types and `usable` only for one directly in it.
  void allow_files_in(std::function<std::filesystem::path()> current, std::vector<std::string> extensions,
                      std::function<bool(const std::filesystem::path&)> usable = nullptr);
  // True when `canonical` (already resolved, no symlinks) lies inside an allowed folder or
  // is an allowed file. Allowed entries are resolved at each check, as they may appear late.
  bool allows(const std::filesystem::path& canonical) const { return kind_of(canonical).has_value(); }
  // The kind of an allowed file; none when it is not allowed.
  std::optional<AssetKind> kind_of(const std::filesystem::path& canonical) const;

 private:
  mutable std::mutex m_;
  std::vector<std::pair<std::filesystem::path, std::optional<AssetKind>>> dirs_;
  std::vector<std::filesystem::path> files_;
  struct FilesIn {
    std::function<std::filesystem::path()> current;
    std::vector<std::string> extensions;  // lower case
    std::function<bool(const std::filesystem::path&)> usable;
  };
  std::vector<FilesIn> dir_sources_;
};

// The absolute file path an asset URL names ("/%2Fhome%2Fa.png" → "/home/a.png"), or nullopt.
std::optional<std::filesystem::path> asset_file_from_url_path(std::string_view url_path);

struct ByteRange {
  std::uint64_t start = 0, end = 0;  // inclusive
};
struct RangeUnsatisfiable {};
// Parses a single "bytes=a-b" / "bytes=a-" / "bytes=-n" range against a file size. No header
// (or a form we do not serve, such as several ranges) → monostate: answer the whole file.
std::variant<std::monostate, ByteRange, RangeUnsatisfiable> parse_range(
    std::string_view header, std::uint64_t size);

// Headers that every asset answer carries (CORS for the app origin only).
std::vector<std::pair<std::string, std::string>> asset_cors_headers(
    const std::map<std::string, std::string>& request_headers);

}  // namespace lv::webview
