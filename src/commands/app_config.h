#pragma once
// The application configuration shared with the page (ui/app-config.json, embedded): the
// framework operations each window family may call, opener's URL scope, the updater's path.
#include <string>
#include <string_view>
#include <vector>

namespace lv::commands {

// "*" matches any run of characters (also none); every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

struct Grant {
  std::string plugin;
  std::vector<std::string> operations;
  std::vector<std::string> windows;  // label patterns
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> window_patterns;
  std::vector<Grant> grants;
  std::vector<std::string> opener_url_scope;  // glob patterns
  std::string updater_endpoint_path;          // "/updater/latest.json"

  // Whether some grant names this plugin and operation for a pattern matching `label`.
  bool granted(std::string_view label, std::string_view plugin, std::string_view operation) const;
  // Whether some grant names this plugin and operation at all (for any window).
  bool known(std::string_view plugin, std::string_view operation) const;
  // Whether opener may open this URL.
  bool url_in_opener_scope(std::string_view url) const;
};

// Reads a configuration document; throws std::exception with the reason when it is malformed.
AppConfig parse_app_config(std::string_view json_text);
// The embedded document, parsed once.
const AppConfig& app_config();
std::string_view embedded_app_config_json();

}  // namespace lv::commands
