#pragma once
// Strict UTF-8 decoding shared by every place that takes text from outside: no overlong forms,
// no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace lv::utf8 {

// Length of the well-formed sequence at s[i] (1 for an ASCII byte), or 0 when there is none.
std::size_t sequence_length(std::string_view s, std::size_t i);

bool valid(std::string_view s);

// `s` with every byte that starts no well-formed sequence replaced by U+FFFD, cut to at most
// `max_bytes` bytes, never inside a character.
std::string sanitize(std::string_view s,
                     std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Decodes one code point at s[i] and advances i; a byte that starts no sequence reads as
// U+FFFD and advances by one.
char32_t next_code_point(std::string_view s, std::size_t& i);
// The Unicode White_Space property.
bool is_white_space(char32_t c);
// `s` without White_Space at both ends.
std::string trim_white_space(std::string_view s);
// Code points of `s` (each undecodable byte counts as one).
std::size_t code_point_count(std::string_view s);

}  // namespace lv::utf8
