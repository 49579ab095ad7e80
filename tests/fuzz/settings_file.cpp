// libFuzzer target: the text of settings.json, decoded strictly and as the program loads the
// file, and the same document as update_settings' argument. A document either decodes or is
// refused with a text; a decoded record written back reads as the same record; the loading
// road keeps what the strict one reads and yields a record within the limits once repaired.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "settings/decode.h"
#include "settings/limits.h"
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
  auto strict = decode_settings_json(text);
  if (strict) check_round_trip(*strict);
  else if (strict.error().empty()) __builtin_trap();

  // The loading road: never stricter than the strict one, and a field it passes over says why.
  if (auto loaded = decode_settings_file(text)) {
    if (strict && (!loaded->unread.empty() || !(loaded->settings == *strict))) __builtin_trap();
    for (const auto& f : loaded->unread)
      if (f.field.empty() || f.text.empty()) __builtin_trap();
    Settings repaired = loaded->settings;
    repair_loaded(repaired);
    Settings again = repaired;
    if (!repair_loaded(again).empty() || !(again == repaired)) __builtin_trap();
    check_round_trip(repaired);
  } else if (loaded.error().empty() || strict) {
    __builtin_trap();
  }

  // The command road: the page's value, parsed with the command layer's depth limit.
  if (auto v = lv::json::parse(text)) {
    if (auto c = decode_settings_value(*v)) check_round_trip(*c);
    else if (c.error().empty()) __builtin_trap();
    if (auto p = decode_settings_patch(*v)) {
      const Settings next = p->over(default_settings());
      if (auto fault = check_changes(next, default_settings()); fault && (fault->field.empty() || fault->text.empty()))
        __builtin_trap();
    } else if (p.error().empty()) {
      __builtin_trap();
    }
  } else if (v.error().empty()) {
    __builtin_trap();
  }
  return 0;
}
