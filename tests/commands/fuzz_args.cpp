// libFuzzer target: any request body, decoded for every named parameter of every command
// the way the dispatcher does it, must end in a value or a refusal text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/args.h"
#include "commands/records.h"
#include "commands/table.h"

using namespace lv::commands;

namespace {

bool decode_one(const ParamSpec& p, Payload& payload, std::string& reason) {
  if (payload.syntax_error()) {
    reason = *payload.syntax_error();
    return false;
  }
  auto text = payload.member(p.key);
  if (!text) return p.optional;
  if (p.type == ArgType::Bytes) {
    std::vector<std::uint8_t> bytes;
    return decode_byte_array(*text, bytes, reason);
  }
  nlohmann::json v;
  try {
    v = parse_member(*text);
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
  if (v.is_null() && p.optional) return true;
  switch (p.type) {
    case ArgType::Text: { std::string s; return decode_text(v, s, reason); }
    case ArgType::Bool: { bool b; return decode_bool(v, b, reason); }
    case ArgType::I32: { std::int32_t n; return decode_i32(v, n, reason); }
    case ArgType::U32: { std::uint32_t n; return decode_u32(v, n, reason); }
    case ArgType::I64: { std::int64_t n; return decode_i64(v, n, reason); }
    case ArgType::U64: { std::uint64_t n; return decode_u64(v, n, reason); }
    case ArgType::F64: { double d; return decode_f64(v, d, reason); }
    case ArgType::Record:
      if (p.type_name == "VideoRect") { VideoRect r; return decode_video_rect(v, r, reason); }
      if (p.type_name == "VideoRatio") { VideoRatio r; return decode_video_ratio(v, r, reason); }
      if (p.type_name == "ScrollRegion") { ScrollRegion r; return decode_scroll_region(v, r, reason); }
      return true;
    default: return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  for (const CommandSpec& c : command_table()) {
    Payload payload = Payload::from_json(body);
    for (const ParamSpec& p : c.params) {
      if (p.kind != ParamKind::Named) continue;
      std::string reason;
      bool ok = decode_one(p, payload, reason);
      // A refusal always explains itself.
      if (!ok && reason.empty() && payload.member(p.key)) __builtin_trap();
    }
  }
  // The direct byte scanner and the tree agree on what a byte array is.
  std::vector<std::uint8_t> bytes;
  std::string err;
  std::string scan_err;
  if (lv::commands::scan_value(body, scan_err) == body.size()) {
    bool direct = decode_byte_array(body, bytes, err);
    nlohmann::json tree;
    try {
      tree = parse_member(body);
    } catch (const std::exception&) {
      return 0;  // a number beyond a double: refused either way
    }
    bool generic = tree.is_array();
    for (auto& e : tree) generic = generic && e.is_number_integer() && e.get<std::int64_t>() >= 0 &&
                                   e.get<std::int64_t>() <= 255 && !e.is_number_float();
    if (direct != generic) __builtin_trap();
  }
  return 0;
}
