/*
 * Opens, shares and borrows XCB connections and turns names into atoms. A connection is handed out
 * as a shared_ptr, and its destructor disconnects unless it was borrowed. One shared instance
 * lives under g_m, while each Connection guards its own atom cache with atoms_m_. Atom lookups
 * send their missing requests together and then read the replies in the same order.
 */
#include "platform/linux/x_connection.h"

#include "platform/linux/x_reply.h"

namespace lv::platform::x {

namespace {
std::mutex g_m;
std::shared_ptr<Connection> g_conn;

// Steps through the setup's screens; null when the server has no screen of that number.
xcb_screen_t* screen_of(xcb_connection_t* c, int number) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
  return it.rem ? it.data : nullptr;
}
}  // namespace

std::shared_ptr<Connection> Connection::shared() {
  std::lock_guard<std::mutex> l(g_m);
  // The lock is held while opening, so two threads cannot open two shared connections. Holders of
  // a broken one keep it alive until they let go, and a failed open is tried again at the next
  // call.
  if (g_conn && !g_conn->broken()) return g_conn;
  g_conn = open();
  return g_conn;
}

std::shared_ptr<Connection> Connection::open() {
  int screen_no = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
  // xcb_connect returns an object even on failure, and that object must be released too.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_t* screen = screen_of(c, screen_no);
  if (!screen) {
    xcb_disconnect(c);
    return nullptr;
  }
  std::shared_ptr<Connection> k(new Connection());
  k->c_ = c;
  k->screen_ = screen;
  return k;
}

std::shared_ptr<Connection> Connection::borrow(xcb_connection_t* c, int screen) {
  if (!c) return nullptr;
  xcb_screen_t* s = screen_of(c, screen);
  if (!s) return nullptr;
  std::shared_ptr<Connection> k(new Connection());
  k->c_ = c;
  k->screen_ = s;
  k->owned_ = false;
  return k;
}

Connection::~Connection() {
  if (c_ && owned_) xcb_disconnect(c_);
}

xcb_atom_t Connection::atom(std::string_view name) { return atoms({name}).front(); }

// The lock is not held during the round trip. Two threads may ask for the same name at once, which
// is harmless because the server gives both the same atom.
std::vector<xcb_atom_t> Connection::atoms(std::initializer_list<std::string_view> names) {
  std::vector<xcb_atom_t> out(names.size(), XCB_ATOM_NONE);
  std::vector<std::size_t> missing;
  {
    std::lock_guard<std::mutex> l(atoms_m_);
    std::size_t i = 0;
    for (std::string_view n : names) {
      auto it = atoms_.find(std::string(n));
      if (it != atoms_.end()) out[i] = it->second;
      else missing.push_back(i);
      ++i;
    }
  }
  if (missing.empty()) return out;
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(missing.size());
  for (std::size_t i : missing) {
    std::string_view n = names.begin()[i];
    cookies.push_back(xcb_intern_atom(c_, 0, std::uint16_t(n.size()), n.data()));
  }
  for (std::size_t j = 0; j < missing.size(); ++j) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c_, cookies[j], nullptr));
    if (r) out[missing[j]] = r->atom;
  }
  std::lock_guard<std::mutex> l(atoms_m_);
  // Failed lookups stay out of the cache, so they are asked again.
  for (std::size_t i : missing)
    if (out[i] != XCB_ATOM_NONE) atoms_[std::string(names.begin()[i])] = out[i];
  return out;
}

std::vector<xcb_atom_t> intern_atoms(xcb_connection_t* c, std::initializer_list<std::string_view> names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (std::string_view n : names) cookies.push_back(xcb_intern_atom(c, 0, std::uint16_t(n.size()), n.data()));
  std::vector<xcb_atom_t> atoms;
  atoms.reserve(names.size());
  for (auto ck : cookies) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, ck, nullptr));
    atoms.push_back(r ? r->atom : xcb_atom_t(XCB_ATOM_NONE));
  }
  return atoms;
}

xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name) { return intern_atoms(c, {name}).front(); }

}  // namespace lv::platform::x
