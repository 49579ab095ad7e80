/*
 * Opens XCB connections, shares one of them between threads, and reads window properties over
 * them. get() hands out the shared connection and replaces it once it breaks, while open() makes a
 * separate one on each call. A property is read in two steps, request_property and then
 * take_property, so several requests can be under way before the first wait.
 */
#include "platform/linux/xcb_snapshot_conn.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace lv::platform::xcbs {

namespace {
std::mutex g_m;
std::shared_ptr<Connection> g_conn;
}  // namespace

std::shared_ptr<Connection> Connection::get() {
  std::lock_guard<std::mutex> l(g_m);
  // Replacing a broken connection drops only this reference; holders of the old one keep it until
  // they let go.
  if (g_conn && !g_conn->broken()) return g_conn;
  g_conn = open();
  return g_conn;
}

std::shared_ptr<Connection> Connection::open() {
  int screen_no = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
  if (!c || xcb_connection_has_error(c)) {
    // xcb_connect returns an object even when it fails, and that object still has to be released.
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem || !it.data) {
    xcb_disconnect(c);
    return nullptr;
  }
  std::shared_ptr<Connection> k(new Connection());
  k->c_ = c;
  // The screen lies in the connection's own setup data, so it is valid only as long as c_ is.
  k->screen_ = it.data;
  return k;
}

Connection::~Connection() {
  if (c_) xcb_disconnect(c_);
}

xcb_atom_t Connection::atom(const char* name) {
  {
    std::lock_guard<std::mutex> l(atoms_m_);
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
  }
  // The round trip runs unlocked. Two threads may ask for the same name, but the server gives both
  // the same atom.
  const xcb_atom_t a = xcb::intern_atom(c_, name);
  // A failure is not cached, so the next call asks again.
  if (a != XCB_ATOM_NONE) {
    std::lock_guard<std::mutex> l(atoms_m_);
    atoms_[name] = a;
  }
  return a;
}

std::vector<std::uint32_t> Property::words() const {
  std::vector<std::uint32_t> out;
  if (format != 32) return out;
  // Whole items only: 10 bytes give 2 words.
  out.resize(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

xcb_get_property_cookie_t request_property(Connection& k, xcb_window_t w, xcb_atom_t prop,
                                           xcb_atom_t type, std::uint32_t max_words) {
  return xcb_get_property(k.c(), 0, w, prop, type, 0, max_words);
}

std::optional<Property> take_property(Connection& k, xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* err = nullptr;
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(k.c(), cookie, &err));
  if (err) std::free(err);
  // A reply of type none means the window lacks the property.
  if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
  if (r->format != 8 && r->format != 16 && r->format != 32) return std::nullopt;
  int len = xcb_get_property_value_length(r.get());
  if (len < 0) return std::nullopt;
  Property p;
  p.type = r->type;
  p.format = r->format;
  // The value length is checked against the reply's own item count: never trust one alone.
  std::size_t expect = std::size_t(r->value_len) * (r->format / 8);
  std::size_t n = std::min<std::size_t>(std::size_t(len), expect);
  auto* v = static_cast<const std::uint8_t*>(xcb_get_property_value(r.get()));
  p.bytes.assign(v, v + n);
  return p;
}

}  // namespace lv::platform::xcbs
