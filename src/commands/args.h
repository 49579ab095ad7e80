#pragma once
// Arguments of one command call: the members of the page's argument object, found by one
// validating scan of the JSON text and kept as raw text until a parameter asks for them.
// Byte arrays are read straight from that text; everything else is parsed per member.
// The refusal texts follow the JSON reader's standard forms ("invalid type: …, expected …").
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lv::commands {

class Payload {
 public:
  // Scans `text` (the call's JSON body); `text` must outlive the payload. A body that is
  // not one JSON value keeps the reader's message for the named arguments to report.
  static Payload from_json(std::string_view text);
  static Payload from_bytes();

  bool is_bytes() const { return bytes_; }
  const std::optional<std::string>& syntax_error() const { return error_; }
  // The raw JSON text of member `key` of the argument object; none when the payload is not
  // an object or lacks the member. A key given twice keeps its last value.
  std::optional<std::string_view> member(std::string_view key) const;
  // Member `key` as a byte array when the scan already found it to be one (an array of
  // integers 0..255); none otherwise. Moves the bytes out.
  std::optional<std::vector<std::uint8_t>> take_bytes(std::string_view key);

 private:
  bool bytes_ = false;
  std::optional<std::string> error_;
  std::map<std::string, std::string_view, std::less<>> members_;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> bytes_cache_;
};

// Scans one JSON value at the start of `text` with validation; returns its length, or the
// reader's message. Depth is limited to 128 nested arrays and objects.
Result<std::size_t> scan_value(std::string_view text);

// The description of an offending value: null, boolean `true`, integer `5`,
// floating point `10.0`, string "a", sequence, map.
std::string describe(const nlohmann::json& v);
std::string invalid_type(const nlohmann::json& v, std::string_view expected);
std::string invalid_value_integer(const nlohmann::json& v, std::string_view expected);

// Expectation words of the primitive types.
inline constexpr std::string_view kExpectI32 = "i32";
inline constexpr std::string_view kExpectU32 = "u32";
inline constexpr std::string_view kExpectI64 = "i64";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectU8 = "u8";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectSequence = "a sequence";

// Primitive decoders: the value, or the reason text. Integers accept only numbers written
// without fraction or exponent, range-checked in 64 bits; they never wrap.
Result<std::string> decode_text(const nlohmann::json& v);
Result<bool> decode_bool(const nlohmann::json& v);
Result<std::int32_t> decode_i32(const nlohmann::json& v);
Result<std::uint32_t> decode_u32(const nlohmann::json& v);
Result<std::int64_t> decode_i64(const nlohmann::json& v);
Result<std::uint64_t> decode_u64(const nlohmann::json& v);
Result<double> decode_f64(const nlohmann::json& v);

// A JSON array of integers 0..255, read directly from its text (no value tree).
Result<std::vector<std::uint8_t>> decode_byte_array(std::string_view text);

// Parses one member's text (already validated by the payload scan). Throws
// std::runtime_error("number out of range") for a number with fraction or exponent beyond
// a double, and the reader's message for text that is not one JSON value. An integer
// beyond 64 bits stays an integer: a value for which is_big_integer holds.
nlohmann::json parse_member(std::string_view text);
bool is_big_integer(const nlohmann::json& v);
// Its digits as written ("-" included).
std::string big_integer_text(const nlohmann::json& v);

}  // namespace lv::commands
