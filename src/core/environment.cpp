/*
 * Reads and sets environment variables by rules that leave present variables alone, and fixes the
 * allocator's mapping threshold.
 */
#include "core/environment.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

#include "core/paths.h"

namespace lv::environment {

Access process() {
  return Access{
      [](const std::string& n) -> std::optional<std::string> {
        const char* v = std::getenv(n.c_str());
        if (!v) return std::nullopt;
        // The copy is needed because a later setenv may invalidate the pointer that getenv gave.
        return std::string(v);
      },
      [](const std::string& n, const std::string& v) { ::setenv(n.c_str(), v.c_str(), 0); }};
}

void apply(const std::vector<Rule>& rules, const Access& env) {
  for (const auto& r : rules) {
    if (env.get(r.name).has_value()) continue;
    if (auto v = r.value()) env.set(r.name, *v);
  }
}

std::vector<Rule> program_rules() {
  // The data folder is passed to the web view directly; it only has to exist.
  paths::ensure_dir(paths::webview_data_dir());
  return {
      {"GDK_BACKEND", [] { return std::optional<std::string>("x11"); }},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", [] { return std::optional<std::string>("1"); }},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", [] { return std::optional<std::string>("1"); }},
  };
}

// Requests of 262144 bytes or more that no free block can serve are mapped on their own.
void set_allocation_policy() { mallopt(M_MMAP_THRESHOLD, 256 * 1024); }

}  // namespace lv::environment
