#include "platform/linux/xcb_util.h"

#include <array>

namespace lv::platform::xcb {

std::string_view error_name(std::uint8_t code) {
  // Indexed by code, 1 (BadRequest) to 17 (BadImplementation).
  static constexpr std::array<std::string_view, 18> kNames = {
      "",          "BadRequest", "BadValue", "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch", "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",  "BadLength", "BadImplementation"};
  return code < kNames.size() ? kNames[code] : std::string_view();
}

std::string error_text(const xcb_generic_error_t* e) {
  if (!e) return "connection error";
  const std::string code = std::to_string(int(e->error_code));
  const std::string_view name = error_name(e->error_code);
  if (name.empty()) return "X error (" + code + ")";
  return std::string(name) + " (" + code + ")";
}

}  // namespace lv::platform::xcb
