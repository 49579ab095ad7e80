#pragma once
// Other programs' top-level windows: the stacking order, the facts the window filters need,
// titles, icons and process information. Linux: EWMH properties of client windows read on
// the snapshot area's own XCB connection; pids from the X-Resource extension. Every property
// read from another program is length-capped and bounds-checked, texts are valid UTF-8, and a
// window that vanishes mid-request is simply missing from the answer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lv::platform {

// A window handle: the X11 client window id as a signed 64-bit integer.
using WindowId = std::int64_t;

// Physical screen pixels; right and bottom exclusive.
struct PixelRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int64_t width() const { return std::int64_t(right) - left; }
  std::int64_t height() const { return std::int64_t(bottom) - top; }
  bool empty() const { return width() <= 0 || height() <= 0; }
  bool contains(std::int64_t x, std::int64_t y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
  bool operator==(const PixelRect&) const = default;
};

struct ForeignWindow {
  WindowId id = 0;
  bool viewable = false;           // mapped and every ancestor mapped
  bool minimized = false;          // WM_STATE Iconic or _NET_WM_STATE_HIDDEN
  bool tool = false;               // utility/menu/dock/... type or skip-taskbar
  bool override_redirect = false;  // unmanaged (menus, tooltips, popups)
  bool other_desktop = false;      // on another virtual desktop (the "cloaked" analogue)
  std::uint32_t pid = 0;           // 0 when unknown
  std::optional<std::string> client_machine;  // WM_CLIENT_MACHINE: the host the program runs on
  std::optional<std::string> title;
  PixelRect frame;           // outer rectangle including the window manager's frame
  PixelRect visible_frame;   // the frame without client-side shadows
};

struct IconImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;  // 1..256 each
};

struct CursorPos {
  std::int32_t x = 0, y = 0;
};

class WindowDirectory {
 public:
  virtual ~WindowDirectory() = default;
  // Topmost first; an error when the list itself could not be read.
  virtual Result<std::vector<ForeignWindow>> stack() = 0;
  virtual std::optional<CursorPos> cursor() = 0;
  // One window's facts, or none when it does not exist (any more).
  virtual std::optional<ForeignWindow> window(WindowId id) = 0;
  // The window's own icon (_NET_WM_ICON, then the WM_HINTS icon pixmap).
  virtual std::optional<IconImage> window_icon(WindowId id) = 0;
  // The program's icon by process; none where the platform has no such lookup.
  virtual std::optional<IconImage> process_icon(std::uint32_t pid) = 0;
  // Child windows of another process inside the window (XEmbed), pids only.
  virtual std::vector<std::uint32_t> foreign_child_pids(WindowId id) = 0;
  // The executable's path, or none.
  virtual std::optional<std::string> process_image_path(std::uint32_t pid) = 0;
  // The program's display name (desktop entry Name), untrimmed; none when not found.
  virtual std::optional<std::string> program_description(std::uint32_t pid, WindowId id) = 0;
  // The windows no window manager places that are on screen (open menus, popovers,
  // tooltips), topmost first; none where the platform has no such windows.
  virtual std::vector<ForeignWindow> popups() { return {}; }
};

// Valid UTF-8 of at most `max_bytes` bytes: invalid sequences become U+FFFD, the text is
// cut at a character boundary.
std::string sanitize_utf8(std::string_view bytes, std::size_t max_bytes = 64 * 1024);
// Latin-1 bytes (ICCCM STRING) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes, std::size_t max_bytes = 64 * 1024);

// The process of a window: the X server's own record of a local client (XRes) when it has one,
// else _NET_WM_PID, which names a process of this machine only when WM_CLIENT_MACHINE names
// this machine (a program on another host, shown here over the network, says its own pid).
// 0 when unknown.
std::uint32_t window_pid(std::uint32_t server_pid, std::optional<std::uint32_t> net_wm_pid,
                         const std::optional<std::string>& client_machine, std::string_view this_host);

// Picks one image out of a _NET_WM_ICON value (CARDINAL[]: width, height, width*height
// ARGB words, repeated). `small`: the smallest entry of at least 16 px (else the largest);
// otherwise the largest up to 256 px. Malformed or oversized entries are skipped, never
// read past the end.
std::optional<IconImage> pick_net_wm_icon(std::span<const std::uint32_t> words, bool small);

}  // namespace lv::platform
