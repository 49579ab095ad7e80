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

std::optional<nlohmann::json> parse(std::string_view text, std::string& error) {
  if (auto at = too_deep_at(text)) {
    error = too_deep_text(*at);
    return std::nullopt;
  }
  // The reader takes a NUL byte for the end of the text and would accept "[]\0<anything>";
  // no JSON text holds one (inside a string it must be escaped).
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    error = "parse error at byte " + std::to_string(nul + 1) + ": a NUL byte is not JSON";
    return std::nullopt;
  }
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

}  // namespace lv::json
