/*
 * Names X errors and interns atoms in batches, so that many names cost about one round trip
 * instead of one each.
 */
#include "platform/linux/xcb_util.h"

#include <array>

namespace lv::platform::xcb {

std::string_view error_name(std::uint8_t code) {
  // Indexed by code, 1 (BadRequest) to 17 (BadImplementation).
  static constexpr std::array<std::string_view, 18> kNames = {
      "",          "BadRequest", "BadValue", "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch", "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",  "BadLength", "BadImplementation"};
  // The empty slot 0 lets the code serve as index; 18 and above give an empty view, which
  // error_text turns into "X error (18)".
  return code < kNames.size() ? kNames[code] : std::string_view();
}

std::string error_text(const xcb_generic_error_t* e) {
  if (!e) return "connection error";
  const std::string code = std::to_string(int(e->error_code));
  const std::string_view name = error_name(e->error_code);
  if (name.empty()) return "X error (" + code + ")";
  return std::string(name) + " (" + code + ")";
}

std::vector<xcb_atom_t> intern_atoms(xcb_connection_t* c, std::initializer_list<std::string_view> names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  // All requests go out before the first reply is awaited. The 0 asks the server to create an atom
  // that does not exist yet.
  for (std::string_view n : names) cookies.push_back(xcb_intern_atom(c, 0, std::uint16_t(n.size()), n.data()));
  std::vector<xcb_atom_t> atoms;
  atoms.reserve(names.size());
  for (auto ck : cookies) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, ck, nullptr));
    // A failed name still takes its place, so the result matches the names by position.
    atoms.push_back(r ? r->atom : xcb_atom_t(XCB_ATOM_NONE));
  }
  return atoms;
}

// One name gives exactly one entry, so front() has an element even on failure.
xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name) { return intern_atoms(c, {name}).front(); }

}  // namespace lv::platform::xcb
