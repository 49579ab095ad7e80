#pragma once
// What every XCB user of the platform layer shares: replies and errors freed when they go
// out of scope, and the text of an X error.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lv::platform::xcb {

// free()s an XCB reply or error.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The core protocol's name of an error code ("BadWindow" for 3); empty for a code it does not
// name: 0 is no error code (an error event never carries it), 18 to 127 are unassigned and
// 128 on belong to extensions, whose first code depends on the server.
std::string_view error_name(std::uint8_t code);

// "BadMatch (8)"; "X error (N)" for a code without a core name; "connection error" for no
// error at all, which is how XCB reports a reply lost to a broken connection.
std::string error_text(const xcb_generic_error_t* e);

// The atoms of `names` in their order, all asked for before the first answer is awaited (one
// round trip); XCB_ATOM_NONE for a name the server did not answer (a broken connection).
std::vector<xcb_atom_t> intern_atoms(xcb_connection_t* c, std::initializer_list<std::string_view> names);
xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name);

}  // namespace lv::platform::xcb
