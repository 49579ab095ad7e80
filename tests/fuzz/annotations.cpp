// libFuzzer target: the marks the in-place bar hands to the editor (`anns` of
// open_editor_from_inplace), checked as the capture commands check them, then written into
// the editor's session answer as the page reads it back. A list within the bounds is
// kept whole; anything else is refused with a text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "capture/inplace_anns.h"
#include "commands/json_write.h"
#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string anns(reinterpret_cast<const char*>(data), size);
  auto held = lv::capture::check_inplace_anns(anns);
  if (!held) {
    if (held.error().empty()) __builtin_trap();
    return 0;
  }
  // Accepted: a JSON list of at most the allowed number of marks, within the byte bound.
  auto v = lv::json::parse(anns);
  if (!v || !v->is_array() || v->size() > lv::capture::kMaxInplaceAnns) __builtin_trap();
  if (anns.size() > lv::capture::kMaxInplaceAnnsBytes) __builtin_trap();
  // The session answer carries the marks as text; the page reads back exactly what was sent.
  std::string out;
  lv::json::Object o(out);
  o.field("path", std::string("/tmp/x.png")).field("initial_anns", std::optional<std::string>(anns));
  o.end();
  auto back = lv::json::parse(out);
  if (!back || !back->is_object()) __builtin_trap();
  const auto& field = (*back)["initial_anns"];
  if (!field.is_string() || field.get<std::string>() != anns) __builtin_trap();
  return 0;
}
