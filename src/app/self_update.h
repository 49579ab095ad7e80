#pragma once
// The self-updater's check for plain builds: the manifest at the deployment's endpoint, read
// over verified HTTPS, offers a version only when it is strictly newer than ours and its
// package signature was made with the deployment's minisign key. Nothing is downloaded or
// installed on this build.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lv::self_update {

// Deployment settings: the run-time variables, else the build's values.
inline constexpr const char* kHostVariable = "LUMIVANE_UPDATE_HOST";
inline constexpr const char* kPublicKeyVariable = "LUMIVANE_UPDATE_PUBLIC_KEY";
// Extra trust for the endpoint's certificate (a PEM file), for deployments behind their own
// certificate authority; the manifest's signature is checked all the same.
inline constexpr const char* kCaFileVariable = "LUMIVANE_UPDATE_CA_FILE";
inline constexpr std::size_t kMaxManifest = 256 * 1024;

struct Settings {
  std::string host;        // "updates.example.com[:port]", optionally with "https://"; empty: none
  std::string public_key;  // a minisign public key (the base64 of its file, as deployed)
  std::string path = "/updater/latest.json";
  std::string current_version;
  std::string target;  // the manifest's platform key of this build
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
  std::size_t max_manifest = kMaxManifest;
  std::string ca_file;  // extra trust; empty: the system's roots only
};
Settings deployment_settings();

// "linux-x86_64", "linux-aarch64", ...
std::string platform_target();

// Semantic versions ("1.9.0", "v2.0.0-rc.1+build"); build metadata is ignored.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};
std::optional<Version> parse_version(std::string_view text);
// < 0, 0, > 0 by semantic-version precedence.
int compare(const Version& a, const Version& b);

struct Offer {
  std::string version, notes, pub_date;
};

// The endpoint's URL from the host setting; throws when it names plain http or is no host.
std::string endpoint_url(const Settings& s);

// The signed file's name from a signature's trusted comment ("timestamp:<n>\tfile:<name>..."),
// or empty.
std::string signed_file_name(std::string_view trusted_comment);
// Whether a verified signature vouches for the package at `url` of `version`; else why not
// (its trusted comment names another file, or a file without that version).
Status check_binding(std::string_view trusted_comment, std::string_view url, std::string_view version);

// Judges a manifest: nothing when it is not newer (or has no package for `target`), the offer
// when its package signature verifies and is bound to that package and version; throws
// std::runtime_error with the reason otherwise.
std::optional<Offer> evaluate_manifest(std::string_view body, const Settings& s);

// The whole check. Without a host nothing is requested and nothing is offered; every failure
// (no key, plain http, the network, a manifest refused) throws std::runtime_error.
std::optional<Offer> check(const Settings& s);

// The page's answer: {"version", "notes", "pub_date"} or null.
std::string offer_json(const std::optional<Offer>& offer);

}  // namespace lv::self_update
