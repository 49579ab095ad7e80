#pragma once
// The one X connection type of the platform layer. XCB is thread-safe: one shared connection
// serves the window lookups and monitors of every thread; whoever streams much (a screen
// copy, a recording, a window grab) opens one of its own; GDK's own connection is borrowed
// for the program's windows. Atoms are interned once per connection.
#include <xcb/xcb.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lv::platform::x {

class Connection {
 public:
  // The live shared connection, opened on first use or again after it broke; null without
  // a display.
  static std::shared_ptr<Connection> shared();
  // A new connection that nobody else is given; null without a display.
  static std::shared_ptr<Connection> open();
  // Over a connection someone else opened and closes (GDK's, through XGetXCBConnection);
  // `screen` is the number of its default screen.
  static std::shared_ptr<Connection> borrow(xcb_connection_t* c, int screen);

  xcb_connection_t* c() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  bool broken() const { return xcb_connection_has_error(c_) != 0; }
  // The interned atom (cached); XCB_ATOM_NONE when the server did not answer.
  xcb_atom_t atom(std::string_view name);
  // The atoms of `names` in their order, those not cached yet asked for in one round trip.
  std::vector<xcb_atom_t> atoms(std::initializer_list<std::string_view> names);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

 private:
  Connection() = default;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  bool owned_ = true;
  std::mutex atoms_m_;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

// The atoms of `names` in their order, all asked for before the first answer is awaited (one
// round trip); XCB_ATOM_NONE for a name the server did not answer (a broken connection).
// For a bare connection; a Connection keeps its atoms.
std::vector<xcb_atom_t> intern_atoms(xcb_connection_t* c, std::initializer_list<std::string_view> names);
xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name);

}  // namespace lv::platform::x
