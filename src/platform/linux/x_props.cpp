/*
 * Reads window properties in two steps: ask_property sends a request, and take_property waits for
 * the reply and checks its type, format and length before copying the bytes. Decoders then turn a
 * Property into words, text, extents or a class, and treat a missing or misshapen one as no value.
 * The helpers that take a window join both steps, so they wait for the server; a caller with many
 * windows can ask for everything first and take afterwards.
 */
#include "platform/linux/x_props.h"

#include <algorithm>
#include <cstring>

#include "platform/linux/x_reply.h"

namespace lv::platform::x {

std::vector<std::uint32_t> Property::words() const {
  std::vector<std::uint32_t> out;
  if (format != 32) return out;
  // Bytes that do not fill a whole word at the end are dropped. Copying with memcpy avoids reading
  // the byte buffer through a misaligned pointer.
  out.resize(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// The view points into bytes, so it must not outlive the Property; callers that keep the text copy
// it.
std::string_view Property::text() const {
  if (format != 8) return {};
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The bound counts 32-bit units whatever the property's format, so 2 allows 8 bytes. The requested
// type is kept beside the cookie because take_property() needs it to judge the reply.
PropertyAsk ask_property(Connection& k, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, std::uint32_t max_words) {
  return {xcb_get_property(k.c(), 0, w, prop, type, 0, max_words), type};
}

// Waits for the reply and uses the cookie up, so call it once per ask. nullopt covers a failed
// request, an absent property and one that does not pass the checks.
std::optional<Property> take_property(Connection& k, const PropertyAsk& ask) {
  Answer<xcb_get_property_reply_t> r = reply(k.c(), xcb_get_property_reply, ask.cookie);
  if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
  // Of another type the server answers with the type it has and no value.
  if (ask.type != XCB_GET_PROPERTY_TYPE_ANY && r->type != ask.type) return std::nullopt;
  if (r->format != 8 && r->format != 16 && r->format != 32) return std::nullopt;
  // More than the bound: refused whole, not read in part.
  if (r->bytes_after != 0) return std::nullopt;
  int len = xcb_get_property_value_length(r.get());
  if (len < 0) return std::nullopt;
  Property p;
  p.type = r->type;
  p.format = r->format;
  // The value length is checked against the reply's own item count: never trust one alone.
  std::size_t expect = std::size_t(r->value_len) * (r->format / 8);
  // The smaller of the two lengths wins. Three items of format 16 make 3 * 2 = 6 bytes, and no
  // more are copied even if the reply claims a longer value.
  std::size_t n = std::min<std::size_t>(std::size_t(len), expect);
  auto* v = static_cast<const std::uint8_t*>(xcb_get_property_value(r.get()));
  p.bytes.assign(v, v + n);
  return p;
}

std::optional<Property> property(Connection& k, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                 std::uint32_t max_words) {
  return take_property(k, ask_property(k, w, prop, type, max_words));
}

std::optional<std::uint32_t> first_word(const std::optional<Property>& p) {
  if (!p || p->format != 32 || p->count() < 1) return std::nullopt;
  return p->words()[0];
}

std::vector<std::uint32_t> words(const std::optional<Property>& p) {
  return p ? p->words() : std::vector<std::uint32_t>{};
}

// All four sides stay at the defaults of Extents unless four words are there. The property's order
// is left, right, top, bottom, and each side is capped at 4096 so that a foreign value cannot
// throw the window's rectangle far off.
Extents extents(const std::optional<Property>& p) {
  Extents e;
  if (!p || p->format != 32 || p->count() < 4) return e;
  auto w = p->words();
  auto side = [&](std::size_t i) { return std::min<std::uint32_t>(w[i], 4096); };
  e.left = side(0), e.right = side(1), e.top = side(2), e.bottom = side(3);
  return e;
}

// _NET_WM_NAME counts only as 8-bit data of type UTF8_STRING. WM_NAME is Latin-1 when its type is
// STRING; with another type the bytes are passed on as Other for the caller to interpret.
std::optional<Text> name(const std::optional<Property>& net_wm_name, const std::optional<Property>& wm_name,
                         xcb_atom_t utf8_string) {
  if (net_wm_name && net_wm_name->format == 8 && net_wm_name->type == utf8_string)
    return Text{Text::Encoding::Utf8, std::string(net_wm_name->text())};
  if (wm_name && wm_name->format == 8)
    return Text{wm_name->type == XCB_ATOM_STRING ? Text::Encoding::Latin1 : Text::Encoding::Other,
                std::string(wm_name->text())};
  return std::nullopt;
}

std::optional<WmClass> wm_class(const std::optional<Property>& p) {
  if (!p || p->format != 8) return std::nullopt;
  std::string v(p->text());
  std::size_t z = v.find('\0');
  WmClass out;
  // WM_CLASS holds two zero-terminated strings. "navigator\0Firefox\0" gives instance "navigator"
  // and class "Firefox"; without a zero the whole text is the instance and the class is empty.
  out.instance = v.substr(0, z);
  out.cls = z == std::string::npos ? "" : v.substr(z + 1);
  if (auto z2 = out.cls.find('\0'); z2 != std::string::npos) out.cls.resize(z2);
  return out;
}

std::optional<xcb_window_t> active_window(Connection& k) {
  auto w = first_word(property(k, k.root(), k.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1));
  if (!w || *w == XCB_WINDOW_NONE) return std::nullopt;
  return xcb_window_t(*w);
}

// Prefers the stacking list and takes the other only if the first is missing or refused. An empty
// list is still an answer; nullopt tells client_ids() to search the window tree.
std::optional<std::vector<xcb_window_t>> managed_windows(Connection& k) {
  for (xcb_atom_t list : k.atoms({"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"})) {
    auto p = property(k, k.root(), list, XCB_ATOM_WINDOW, kListWords);
    if (p && p->format == 32) {
      auto w = p->words();
      return std::vector<xcb_window_t>(w.begin(), w.end());
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> wm_state(Connection& k, xcb_window_t w) {
  const xcb_atom_t a = k.atom("WM_STATE");
  return first_word(property(k, w, a, a, 2));
}

std::vector<xcb_atom_t> net_wm_state(Connection& k, xcb_window_t w) {
  return words(property(k, w, k.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, kAtomListWords));
}

std::vector<xcb_atom_t> net_wm_window_type(Connection& k, xcb_window_t w) {
  return words(property(k, w, k.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, kAtomListWords));
}

Extents frame_extents(Connection& k, xcb_window_t w) {
  return extents(property(k, w, k.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4));
}

Extents gtk_frame_extents(Connection& k, xcb_window_t w) {
  return extents(property(k, w, k.atom("_GTK_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4));
}

std::optional<Text> window_name(Connection& k, xcb_window_t w) {
  const auto a = k.atoms({"_NET_WM_NAME", "UTF8_STRING"});
  // Both names are asked for before either is taken, which saves a round trip.
  auto net = ask_property(k, w, a[0], a[1], kNameWords);
  auto old = ask_property(k, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kNameWords);
  auto net_name = take_property(k, net);
  auto wm_name = take_property(k, old);
  return name(net_name, wm_name, a[1]);
}

std::optional<WmClass> wm_class(Connection& k, xcb_window_t w) {
  return wm_class(property(k, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kClassWords));
}

std::optional<std::uint32_t> net_wm_pid(Connection& k, xcb_window_t w) {
  return first_word(property(k, w, k.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1));
}

std::optional<std::string> client_machine(Connection& k, xcb_window_t w) {
  auto p = property(k, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, kMachineWords);
  if (!p || p->format != 8) return std::nullopt;
  return std::string(p->text());
}

std::vector<std::uint32_t> net_wm_icon(Connection& k, xcb_window_t w) {
  return words(property(k, w, k.atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, kIconWords));
}

}  // namespace lv::platform::x
