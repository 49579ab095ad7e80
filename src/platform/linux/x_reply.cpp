/*
 * Turns X protocol error codes into readable text and wraps XCB's event and check calls so that
 * their results free themselves. The text is built in layers: error_name feeds error_text, which
 * feeds failure, which check uses for its message.
 */
#include "platform/linux/x_reply.h"

#include <array>

namespace lv::platform::x {

std::string_view error_name(std::uint8_t code) {
  // Indexed by code, 1 (BadRequest) to 17 (BadImplementation).
  static constexpr std::array<std::string_view, 18> kNames = {
      "", "BadRequest", "BadValue", "BadWindow", "BadPixmap", "BadAtom",
      "BadCursor", "BadFont", "BadMatch", "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor", "BadGC", "BadIDChoice", "BadName", "BadLength", "BadImplementation"};
  // Slot 0 is empty, so a code is its own index: 3 gives BadWindow, while 18 or 200 falls outside
  // the table and gives an empty view.
  return code < kNames.size() ? kNames[code] : std::string_view();
}

std::string error_text(const xcb_generic_error_t* e) {
  if (!e) return "connection error";
  const std::string code = std::to_string(int(e->error_code));
  const std::string_view name = error_name(e->error_code);
  if (name.empty()) return "X error (" + code + ")";
  return std::string(name) + " (" + code + ")";
}

std::string failure(std::string_view step, const xcb_generic_error_t* e) {
  return std::string(step) + ": " + error_text(e);
}

Error request_error(xcb_connection_t* c, xcb_void_cookie_t cookie) { return Error(xcb_request_check(c, cookie)); }

Status check(xcb_connection_t* c, xcb_void_cookie_t cookie, std::string_view step) {
  Error e = request_error(c, cookie);
  // A null error also comes back from a broken connection, so the connection is tested before
  // success is reported.
  if (e || xcb_connection_has_error(c)) return err(failure(step, e.get()));
  return Status::success();
}

Event poll_event(xcb_connection_t* c) { return Event(xcb_poll_for_event(c)); }
Event wait_event(xcb_connection_t* c) { return Event(xcb_wait_for_event(c)); }

}  // namespace lv::platform::x
