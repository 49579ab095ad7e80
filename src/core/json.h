#pragma once
// JSON that comes from outside (a page, a file) is parsed here: nesting is limited, so no
// document can take the stack of a recursive reader, writer or destructor.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lv::json {

// Nested arrays and objects allowed in one document (the command layer's limit).
inline constexpr int kMaxDepth = 128;

// The byte offset of the first '[' or '{' that opens level kMaxDepth + 1, outside strings;
// none when the text stays within the limit. Only nesting is looked at, not validity.
std::optional<std::size_t> too_deep_at(std::string_view text);

// The text of the refusal for a document nested too deeply.
std::string too_deep_text(std::size_t at);

// One JSON document, or the reader's message ("recursion limit exceeded at byte N" for
// nesting beyond kMaxDepth).
Result<nlohmann::json> parse(std::string_view text);

}  // namespace lv::json
