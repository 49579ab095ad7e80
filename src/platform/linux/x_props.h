#pragma once
// The one reader of window properties, and the EWMH and ICCCM reads over it. Every property
// is foreign input: read up to a bound given by the caller, and a value longer than its bound,
// of another type than asked or of no valid format is refused whole, never cut or trusted.
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/x_connection.h"

namespace lv::platform::x {

// A property's value as the client sees it.
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;          // 8, 16 or 32
  std::vector<std::uint8_t> bytes;  // the whole value
  std::size_t count() const { return format ? bytes.size() / (format / 8) : 0; }
  // The items of a format-32 value; empty for any other.
  std::vector<std::uint32_t> words() const;
  // The bytes of a format-8 value; empty for any other.
  std::string_view text() const;
};

// A property request sent, its answer taken later: many windows' requests are in flight before
// the first answer is awaited. `max_words` bounds the value (32-bit units); `type` may be
// XCB_GET_PROPERTY_TYPE_ANY.
struct PropertyAsk {
  xcb_get_property_cookie_t cookie{};
  xcb_atom_t type = XCB_ATOM_NONE;
};
PropertyAsk ask_property(Connection& k, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, std::uint32_t max_words);
// None when the window or property is missing, the value is of another type than asked, of
// no valid format, or longer than its bound; on any error too.
std::optional<Property> take_property(Connection& k, const PropertyAsk& ask);
std::optional<Property> property(Connection& k, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                 std::uint32_t max_words);

// Readings of a taken property.
// The first item of a format-32 value (CARDINAL, WINDOW).
std::optional<std::uint32_t> first_word(const std::optional<Property>& p);
// The items of a format-32 value; empty for none.
std::vector<std::uint32_t> words(const std::optional<Property>& p);
// Frame extents (_NET_FRAME_EXTENTS, _GTK_FRAME_EXTENTS): each side at most 4096; zeros for a
// missing or malformed value.
struct Extents {
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
};
Extents extents(const std::optional<Property>& p);
// A window's title: _NET_WM_NAME when it is UTF8_STRING, else WM_NAME (Latin-1 when STRING;
// COMPOUND_TEXT and others as they come), in bytes still to be made valid UTF-8.
struct Text {
  enum class Encoding {
    Utf8,
    Latin1,
    Other
  };
  Encoding encoding = Encoding::Utf8;
  std::string bytes;
};
std::optional<Text> name(const std::optional<Property>& net_wm_name, const std::optional<Property>& wm_name,
                         xcb_atom_t utf8_string);
// WM_CLASS: the instance and class names (either may be empty).
struct WmClass {
  std::string instance, cls;
};
std::optional<WmClass> wm_class(const std::optional<Property>& p);

// Bounds of the reads below (32-bit units).
constexpr std::uint32_t kNameWords = 16 * 1024;    // 64 KiB of title
constexpr std::uint32_t kIconWords = 1024 * 1024;  // 4 MiB of icons
constexpr std::uint32_t kListWords = 64 * 1024;    // window ids
constexpr std::uint32_t kAtomListWords = 64;       // states, window types
constexpr std::uint32_t kClassWords = 256;         // WM_CLASS
constexpr std::uint32_t kMachineWords = 64;        // WM_CLIENT_MACHINE

// One window's EWMH and ICCCM facts, each one round trip (lists of many windows ask first and
// take after, with ask_property).
// The root's _NET_ACTIVE_WINDOW; none when no window is active.
std::optional<xcb_window_t> active_window(Connection& k);
// The root's _NET_CLIENT_LIST_STACKING (bottom to top), else _NET_CLIENT_LIST; none without
// either (no EWMH window manager).
std::optional<std::vector<xcb_window_t>> managed_windows(Connection& k);
// ICCCM WM_STATE's state (1 normal, 3 iconic).
std::optional<std::uint32_t> wm_state(Connection& k, xcb_window_t w);
std::vector<xcb_atom_t> net_wm_state(Connection& k, xcb_window_t w);
std::vector<xcb_atom_t> net_wm_window_type(Connection& k, xcb_window_t w);
Extents frame_extents(Connection& k, xcb_window_t w);      // _NET_FRAME_EXTENTS
Extents gtk_frame_extents(Connection& k, xcb_window_t w);  // _GTK_FRAME_EXTENTS
std::optional<Text> window_name(Connection& k, xcb_window_t w);
std::optional<WmClass> wm_class(Connection& k, xcb_window_t w);
std::optional<std::uint32_t> net_wm_pid(Connection& k, xcb_window_t w);
// WM_CLIENT_MACHINE's bytes (Latin-1).
std::optional<std::string> client_machine(Connection& k, xcb_window_t w);
// _NET_WM_ICON's words (width, height, pixels, repeated); empty for none.
std::vector<std::uint32_t> net_wm_icon(Connection& k, xcb_window_t w);

}  // namespace lv::platform::x
