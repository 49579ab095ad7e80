// libFuzzer target: the text of settings.json, decoded as the program reads the file, and
// the same document as update_settings' argument. A document either decodes or is refused
// with a text; a decoded record written back reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "settings/decode.h"
#include "settings/settings.h"

using namespace lv::settings;

namespace {

void check_round_trip(const Settings& s) {
  for (const std::string& text : {to_indented_json(s), to_compact_json(s)}) {
    auto again = decode_settings_json(text);
    if (!again) __builtin_trap();
    if (!(*again == s)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto s = decode_settings_json(text)) check_round_trip(*s);
  else if (s.error().empty()) __builtin_trap();

  // The command road: the page's value, parsed with the command layer's depth limit.
  if (auto v = lv::json::parse(text)) {
    if (auto c = decode_settings_value(*v)) check_round_trip(*c);
    else if (c.error().empty()) __builtin_trap();
  } else if (v.error().empty()) {
    __builtin_trap();
  }
  return 0;
}
