#pragma once
// The snapshot area's own XCB connections (never GDK's). XCB is thread-safe, so one shared
// connection serves the window lookups and monitors of every snapshot-area thread; the screen
// copy keeps one of its own. Each is reopened when it breaks.
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/xcb_util.h"

namespace lv::platform::xcbs {

// The shared X helpers, under the names this area's files use.
using xcb::error_text;
using xcb::Reply;

class Connection {
 public:
  // The live connection, opened on first use or after a failure; null without a display.
  static std::shared_ptr<Connection> get();
  // A new connection that nobody else is given; null without a display.
  static std::shared_ptr<Connection> open();

  xcb_connection_t* c() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  bool broken() const { return xcb_connection_has_error(c_) != 0; }
  // Interned atom (cached); XCB_ATOM_NONE on failure.
  xcb_atom_t atom(const char* name);
  ~Connection();

 private:
  Connection() = default;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::mutex atoms_m_;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

// A property value, or none when missing or of another type/format. `max_words` caps the
// amount read from the server (32-bit units).
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::vector<std::uint8_t> bytes;  // the value as the client sees it
  std::size_t count() const { return format ? bytes.size() / (format / 8) : 0; }
  std::vector<std::uint32_t> words() const;
};
xcb_get_property_cookie_t request_property(Connection& k, xcb_window_t w, xcb_atom_t prop,
                                           xcb_atom_t type, std::uint32_t max_words);
std::optional<Property> take_property(Connection& k, xcb_get_property_cookie_t cookie);

}  // namespace lv::platform::xcbs
