#pragma once
// Accelerator texts ("Ctrl+Alt+C") and the seven shortcut kinds.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "platform/hotkeys.h"

namespace lv::app {

using platform::Shortcut;

enum class ShortcutKind {
  Image,
  Video,
  Fullscreen,
  Window,
  VideoFullscreen,
  VideoWindow,
  Scroll
};
inline constexpr std::size_t kShortcutKindCount = 7;

struct KindInfo {
  ShortcutKind kind;
  const char* name;          // "image", the `which` of set_global_shortcut
  const char* default_text;  // "Ctrl+Alt+C"
  const char* label;         // Korean label for the start-up report
  const char* reset_error;   // reset_global_shortcuts' answer when its default is refused
};

// In the order of the settings record: image, video, fullscreen, window, video_fullscreen,
// video_window, scroll.
const std::array<KindInfo, kShortcutKindCount>& kinds();
const KindInfo& kind_info(ShortcutKind k);
std::optional<ShortcutKind> kind_by_name(std::string_view name);  // exact match
inline std::size_t index_of(ShortcutKind k) { return static_cast<std::size_t>(k); }

// Both accept exactly the same texts.
std::optional<Shortcut> parse_shortcut(std::string_view text);
std::optional<std::string> normalize_shortcut(std::string_view text);

// The canonical text of a Shortcut: modifiers in the order Ctrl, Alt, Shift, Meta.
std::string canonical_text(const Shortcut& s);

// Unicode White_Space trimmed at both ends (UTF-8).
inline std::string trim_unicode_space(std::string_view s) { return utf8::trim_white_space(s); }

}  // namespace lv::app
