#pragma once
// XCB replies, errors and events that free themselves, the text of an X error, and requests
// whose failure says which step failed and how ("XGetGeometry: BadWindow (3)"). Nothing of
// XCB's is freed by hand anywhere else.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lv::platform::x {

// free()s what XCB hands out (a reply, an error, an event).
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Error = Reply<xcb_generic_error_t>;
using Event = Reply<xcb_generic_event_t>;

// The core protocol's name of an error code ("BadWindow" for 3); empty for a code it does not
// name: 0 is no error code (an error event never carries it), 18 to 127 are unassigned and
// 128 on belong to extensions, whose first code depends on the server.
std::string_view error_name(std::uint8_t code);

// "BadMatch (8)"; "X error (N)" for a code without a core name; "connection error" for no
// error at all, which is how XCB reports a reply lost to a broken connection.
std::string error_text(const xcb_generic_error_t* e);
inline std::string error_text(const Error& e) { return error_text(e.get()); }

// "step: BadWindow (3)".
std::string failure(std::string_view step, const xcb_generic_error_t* e);

// What a request with a reply came back with: the reply, or the error the server sent
// instead (neither when the connection broke).
template <class R>
struct Answer {
  Reply<R> reply;
  Error error;

  explicit operator bool() const { return reply != nullptr; }
  R* get() const { return reply.get(); }
  R* operator->() const { return reply.get(); }
  // The error's code; 0 with a reply, or when the connection broke.
  std::uint8_t error_code() const { return error ? error->error_code : 0; }
  std::string error_text() const { return x::error_text(error.get()); }
  std::string failure(std::string_view step) const { return x::failure(step, error.get()); }
};

// Waits for the answer to `cookie` with XCB's reply function of the request
// (`reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, w))`).
template <class R, class Cookie>
Answer<R> reply(xcb_connection_t* c, R* (*reply_fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                Cookie cookie) {
  xcb_generic_error_t* e = nullptr;
  Answer<R> a;
  a.reply.reset(reply_fn(c, cookie, &e));
  a.error.reset(e);
  return a;
}

// The reply, or "step: BadWindow (3)".
template <class R, class Cookie>
Result<Reply<R>> ask(xcb_connection_t* c, R* (*reply_fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                     Cookie cookie, std::string_view step) {
  Answer<R> a = reply(c, reply_fn, cookie);
  if (!a) return err(a.failure(step));
  return std::move(a.reply);
}

// The error of a checked request (`xcb_..._checked`), waited for; none when the server
// carried it out. A broken connection answers none too: ask `check` for a verdict.
Error request_error(xcb_connection_t* c, xcb_void_cookie_t cookie);
// Whether the server carried out a checked request; "step: BadWindow (3)" when it refused,
// "step: connection error" when the connection broke.
Status check(xcb_connection_t* c, xcb_void_cookie_t cookie, std::string_view step);

// The next event (or error of an unchecked request) already read; none when none waits.
Event poll_event(xcb_connection_t* c);
// The next event, waited for; none when the connection broke.
Event wait_event(xcb_connection_t* c);
// An event's type without the "sent by a client" bit.
inline std::uint8_t event_type(const Event& e) { return e ? std::uint8_t(e->response_type & 0x7f) : 0; }

}  // namespace lv::platform::x
