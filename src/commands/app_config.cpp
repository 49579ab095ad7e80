/*
 * Answers which operations a window may call and which URLs opener may open, from a configuration
 * parsed on first use and constant afterwards. app_config() feeds the embedded JSON to
 * parse_app_config(); the query methods then walk the grants and the URL scope in order, with
 * glob_match() deciding on patterns. A query that finds no match answers false.
 */
#include "commands/app_config.h"

#include <nlohmann/json.hpp>

#include "core/panic.h"

namespace lv::commands {

bool glob_match(std::string_view p, std::string_view t) {
  // Iterative match with one back-track point: linear in practice, no recursion.
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      // After a mismatch the last '*' takes one more character and matching restarts behind it:
      // for "a*c" on "abcc" it covers "b", then "bc", and the match succeeds.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool AppConfig::granted(std::string_view label, std::string_view plugin,
                        std::string_view operation) const {
  // Plugin, operation and window must match within one grant; a window pattern of one grant does
  // not combine with an operation of another.
  for (const auto& g : grants) {
    if (g.plugin != plugin) continue;
    bool names_op = false;
    for (const auto& op : g.operations) names_op = names_op || op == operation;
    if (!names_op) continue;
    for (const auto& w : g.windows)
      if (glob_match(w, label)) return true;
  }
  return false;
}

bool AppConfig::known(std::string_view plugin, std::string_view operation) const {
  for (const auto& g : grants)
    if (g.plugin == plugin)
      for (const auto& op : g.operations)
        if (op == operation) return true;
  return false;
}

bool AppConfig::url_in_opener_scope(std::string_view url) const {
  for (const auto& s : opener_url_scope)
    if (glob_match(s, url)) return true;
  return false;
}

AppConfig parse_app_config(std::string_view text) {
  // at() and get() throw for a missing key or a wrong type, so every key read here is mandatory.
  auto j = nlohmann::json::parse(text);
  AppConfig c;
  c.product_name = j.at("productName").get<std::string>();
  c.version = j.at("version").get<std::string>();
  c.identifier = j.at("identifier").get<std::string>();
  c.window_patterns = j.at("windowPatterns").get<std::vector<std::string>>();
  for (const auto& p : j.at("permissions")) {
    Grant g;
    g.plugin = p.at("plugin").get<std::string>();
    g.operations = p.at("operations").get<std::vector<std::string>>();
    g.windows = p.at("windows").get<std::vector<std::string>>();
    c.grants.push_back(std::move(g));
  }
  c.opener_url_scope = j.at("openerUrlScope").get<std::vector<std::string>>();
  c.updater_endpoint_path = j.at("updater").at("endpointPath").get<std::string>();
  return c;
}

const AppConfig& app_config() {
  static const AppConfig config = [] {
    try {
      return parse_app_config(embedded_app_config_json());
    } catch (const std::exception& e) {
      panic(std::string("embedded app-config.json: ") + e.what());
    }
  }();
  return config;
}

}  // namespace lv::commands
