/*
 * Asks an https endpoint for a JSON manifest and decides whether it offers a newer, signed version
 * for this platform. check() refuses missing settings, fetches the body and passes it to
 * evaluate_manifest, which compares versions, verifies the signature record and ties it to the
 * package's file name and version. Two outcomes must stay apart: nullopt means there is nothing to
 * offer, while a refused setting, answer or manifest throws a runtime_error that starts with
 * "updater: ". No package is downloaded here; the result is only the text of the offer, which
 * offer_json writes out.
 */
#include "app/self_update.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/minisign.h"
#include "commands/app_config.h"
#include "commands/json_write.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/https.h"

#ifndef LV_UPDATE_HOST
#define LV_UPDATE_HOST ""
#endif
#ifndef LV_UPDATE_PUBLIC_KEY
#define LV_UPDATE_PUBLIC_KEY ""
#endif

namespace lv::self_update {

namespace {

auto& L() { return log::target("screen_capture_lib::updater"); }

// Declared noreturn, so callers may use an optional or iterator right after the check that calls
// it.
[[noreturn]] void fail(const std::string& why) { throw std::runtime_error("updater: " + why); }

std::string setting(const char* variable, const char* built_in) {
  // An unset, empty or non-UTF-8 variable falls back to the built-in value, so the environment can
  // replace a setting but not blank it.
  if (const char* v = std::getenv(variable); v && *v && utf8::valid(v)) return v;
  return built_in;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A numeric part: digits without a leading zero, in range.
std::optional<unsigned long long> number(std::string_view s) {
  // 19 digits at most: the largest such number, 9999999999999999999, still fits 64 unsigned bits,
  // while 20 digits may not, so stoull does not overflow here.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  return std::stoull(std::string(s));
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part.
// parse_version relies on this to refuse "1.0.0-" and "1.0.0+".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// A missing member and one of another type both read as empty text.
std::string text_member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool word_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The last path segment of the package URL, percent-decoded.
std::string url_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole text is kept.
  url = url.substr(url.rfind('/') + 1);
  std::string out;
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < url.size(); ++i) {
    // %2B becomes 2 * 16 + 11 = 43, a '+'. A percent sign without two hex digits after it is kept
    // as it stands.
    if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
      out += static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2]));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

// Whether `name` carries `version` as a whole ("lumivane_2.0.0_amd64" carries 2.0.0, not 2.0.0.1,
// 12.0.0 or 2.0.0+7), optionally after a "v".
bool names_version(std::string_view name, std::string_view version) {
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.remove_prefix(1);
  if (version.empty()) return false;
  auto free_before = [&](std::size_t i) { return i == 0 || !(word_char(name[i - 1]) || name[i - 1] == '.'); };
  for (std::size_t at = name.find(version); at != std::string_view::npos; at = name.find(version, at + 1)) {
    // A "v" is accepted in front only if it stands at a boundary itself: "v2.0.0" and "app_v2.0.0"
    // pass, "rev2.0.0" does not. free_before(0) is true, so name[at - 1] is not read at the start.
    bool before = free_before(at) || ((name[at - 1] == 'v' || name[at - 1] == 'V') && free_before(at - 1));
    std::size_t end = at + version.size();
    // A dot ends the version unless a digit follows: 2.0.0 is found in "app_2.0.0.deb" but not in
    // "app_2.0.0.1.deb".
    bool after = end == name.size() ||
                 !(word_char(name[end]) || name[end] == '+' ||
                   (name[end] == '.' && end + 1 < name.size() && name[end + 1] >= '0' && name[end + 1] <= '9'));
    if (before && after) return true;
  }
  return false;
}

}  // namespace

std::string signed_file_name(std::string_view trusted_comment) {
  for (auto field : split(trusted_comment, '\t'))
    if (field.rfind("file:", 0) == 0) return std::string(field.substr(5));
  return {};
}

Status check_binding(std::string_view trusted_comment, std::string_view url, std::string_view version) {
  const std::string file = signed_file_name(trusted_comment);
  if (file.empty()) return err("it names no file, so it is bound to no version");
  const std::string package = url_file_name(url);
  // The version test below looks only at `file`, so this equality is what carries it over to the
  // package at the URL.
  if (file != package) return err("it is for " + file + ", not for the package " + package);
  if (!names_version(file, version))
    return err("it is for " + file + ", which is not version " + std::string(version));
  return Status::success();
}

Settings deployment_settings() {
  Settings s;
  s.host = setting(kHostVariable, LV_UPDATE_HOST);
  s.public_key = setting(kPublicKeyVariable, LV_UPDATE_PUBLIC_KEY);
  s.ca_file = setting(kCaFileVariable, "");
  const auto& c = commands::app_config();
  if (!c.updater_endpoint_path.empty()) s.path = c.updater_endpoint_path;
  s.current_version = c.version;
  s.target = platform_target();
  return s;
}

// The key looked up under "platforms" in the manifest. It is fixed when compiling, so it names the
// build's architecture, not the machine's.
std::string platform_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

std::optional<Version> parse_version(std::string_view t) {
  if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.remove_prefix(1);
  // Build metadata is checked and then dropped, so 2.0.0+7 compares equal to 2.0.0. It is cut off
  // first because it may contain a '-' of its own.
  if (auto plus = t.find('+'); plus != std::string_view::npos) {
    for (auto part : split(t.substr(plus + 1), '.'))
      if (!identifier_chars(part)) return std::nullopt;
    t = t.substr(0, plus);
  }
  Version v;
  if (auto dash = t.find('-'); dash != std::string_view::npos) {
    for (auto part : split(t.substr(dash + 1), '.')) {
      // A numeric identifier must pass number(): "rc.1" is accepted, "rc.01" is refused. The
      // 19-digit limit also keeps stoull in compare() from overflowing.
      if (!identifier_chars(part) || (all_digits(part) && !number(part))) return std::nullopt;
      v.pre.emplace_back(part);
    }
    t = t.substr(0, dash);
  }
  auto core = split(t, '.');
  if (core.size() != 3) return std::nullopt;
  auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

int compare(const Version& a, const Version& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int r = cmp(a.major, b.major)) return r;
  if (int r = cmp(a.minor, b.minor)) return r;
  if (int r = cmp(a.patch, b.patch)) return r;
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  // 1.0.0-rc.2 against 1.0.0-rc.10: "rc" ties, then 2 < 10 gives -1, where a text comparison would
  // put 10 first.
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool an = all_digits(a.pre[i]), bn = all_digits(b.pre[i]);
    if (an && bn) {
      if (int r = cmp(std::stoull(a.pre[i]), std::stoull(b.pre[i]))) return r;
    } else if (an != bn) {
      return an ? -1 : 1;  // numeric identifiers sort first
    } else if (int r = a.pre[i].compare(b.pre[i])) {
      return r < 0 ? -1 : 1;
    }
  }
  // The shared identifiers all tie, so the shorter list comes first: 1.0.0-rc before 1.0.0-rc.1.
  return cmp(a.pre.size(), b.pre.size());
}

std::string endpoint_url(const Settings& s) {
  std::string host = s.host;
  if (host.rfind("http://", 0) == 0) fail("the update endpoint must use https, not plain http");
  if (host.rfind("https://", 0) == 0) host = host.substr(8);
  while (!host.empty() && host.back() == '/') host.pop_back();
  // The allowed characters leave room for a port or a bracketed IPv6 address but not for '/', '@'
  // or '?', so the setting cannot bring its own path or user name.
  bool ok = !host.empty();
  for (char c : host)
    ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                c == '-' || c == ':' || c == '[' || c == ']');
  if (!ok) fail("the update host setting is not a host name");
  // s.path is joined as it is and must bring its own leading slash.
  return "https://" + host + s.path;
}

std::optional<Offer> evaluate_manifest(std::string_view body, const Settings& s) {
  // With exceptions off, bad JSON comes back as a discarded value.
  auto m = nlohmann::json::parse(body, nullptr, false);
  if (m.is_discarded() || !m.is_object()) fail("the manifest is not a JSON object");
  auto ver = m.find("version");
  if (ver == m.end() || !ver->is_string()) fail("the manifest has no version");
  const std::string version = ver->get<std::string>();
  auto theirs = parse_version(version);
  if (!theirs) fail("the manifest's version " + lv::json::quote(version) + " is not a version");
  auto ours = parse_version(s.current_version);
  if (!ours) fail("this build's version is not a version");
  // Comes before the platform and signature checks, so a manifest for the current or an older
  // version ends as no offer even if its package entry is incomplete.
  if (compare(*theirs, *ours) <= 0) {
    L().info("[updater] {} is not newer than {}", version, s.current_version);
    return std::nullopt;
  }
  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) fail("the manifest has no platforms");
  auto entry = platforms->find(s.target);
  if (entry == platforms->end()) {
    L().info("[updater] {} has no package for {}", version, s.target);
    return std::nullopt;
  }
  if (!entry->is_object()) fail("the manifest's " + s.target + " entry is not an object");
  const std::string url = text_member(*entry, "url");
  if (url.rfind("https://", 0) != 0) fail("the package URL is not an https URL");
  const std::string signature = text_member(*entry, "signature");
  if (signature.empty()) fail("the package is not signed");
  auto key = minisign::parse_public_key(s.public_key);
  if (!key) fail("the update public key setting: " + key.error());
  auto sig = minisign::parse_signature(signature);
  if (!sig) fail("the package signature: " + sig.error());
  if (auto verified = minisign::verify_record(*key, *sig); !verified)
    fail("the package signature: " + verified.error());
  // What is signed is the trusted comment: a record made for another package or version
  // must not vouch for this one.
  if (auto bound = check_binding(sig->trusted_comment, url, version); !bound)
    fail("the package signature: " + bound.error());
  return Offer{version, text_member(m, "notes"), text_member(m, "pub_date")};
}

std::optional<Offer> check(const Settings& s) {
  // A build without an endpoint has checked nothing, so it must not claim to be up to date.
  if (s.host.empty()) fail("no update endpoint is set");
  if (s.public_key.empty()) fail("no update public key is set");
  // Parsed here only to report a bad key before a request is made; evaluate_manifest parses it
  // again for its own use.
  if (auto key = minisign::parse_public_key(s.public_key); !key)
    fail("the update public key setting: " + key.error());
  platform::HttpsGet req;
  req.url = endpoint_url(s);
  req.timeout = s.timeout;
  req.connect_timeout = s.connect_timeout;
  req.max_body = s.max_manifest;
  req.ca_file = s.ca_file;
  auto ans = platform::https_get(req);
  if (ans.outcome == platform::HttpsAnswer::Outcome::TooLarge)
    fail("the manifest is larger than " + std::to_string(s.max_manifest) + " bytes");
  if (ans.outcome != platform::HttpsAnswer::Outcome::Ok) fail(ans.error);
  auto offer = evaluate_manifest(ans.body, s);
  if (offer) L().info("[updater] version {} is offered", offer->version);
  return offer;
}

std::string offer_json(const std::optional<Offer>& offer) {
  if (!offer) return "null";
  std::string out;
  json::Object o(out);
  o.field("notes", offer->notes).field("pub_date", offer->pub_date).field("version", offer->version);
  o.end();
  return out;
}

}  // namespace lv::self_update
