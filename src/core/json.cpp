#include "core/json.h"

#include <string>

namespace lv::json {

std::optional<std::size_t> too_deep_at(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > kMaxDepth) return i;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return std::nullopt;
}

std::string too_deep_text(std::size_t at) {
  return "recursion limit exceeded at byte " + std::to_string(at);
}

Result<nlohmann::json> parse(std::string_view text) {
  if (auto at = too_deep_at(text)) return err(too_deep_text(*at));
  // The reader takes a NUL byte for the end of the text and would accept "[]\0<anything>";
  // no JSON text holds one (inside a string it must be escaped).
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return err("parse error at byte " + std::to_string(nul + 1) + ": a NUL byte is not JSON");
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return err(e.what());
  }
}

}  // namespace lv::json
