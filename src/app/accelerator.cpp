/*
 * Turns accelerator texts into a modifier mask plus one key and back, and holds the fixed table of
 * shortcut kinds. The parser read feeds parse_shortcut, and normalize_shortcut passes that result
 * through canonical_text, so differently spelled texts for one combination end up equal. For
 * example, " option + c" becomes "Alt+C".
 */
#include "app/accelerator.h"

#include <vector>

namespace lv::app {

namespace {

// Rows must stay in ShortcutKind order, because kind_info indexes by the enum value and does not
// look at the kind field.
const std::array<KindInfo, kShortcutKindCount> kKinds{{
    {ShortcutKind::Image, "image", "Ctrl+Alt+C", "이미지 캡처",
     "기본 이미지 단축키 등록 실패 (다른 앱 점유?)."},
    {ShortcutKind::Video, "video", "Ctrl+Alt+R", "동영상",
     "기본 동영상 단축키 등록 실패 (다른 앱 점유?)."},
    {ShortcutKind::Fullscreen, "fullscreen", "Ctrl+Alt+A", "전체 화면",
     "기본 전체화면 단축키 등록 실패 (다른 앱 점유?)."},
    {ShortcutKind::Window, "window", "Ctrl+Alt+W", "창 캡처",
     "기본 창 단축키 등록 실패 (다른 앱 점유?)."},
    {ShortcutKind::VideoFullscreen, "video_fullscreen", "Ctrl+Shift+Alt+A", "동영상 전체화면",
     "기본 동영상 전체화면 단축키 등록 실패 (다른 앱 점유?)."},
    {ShortcutKind::VideoWindow, "video_window", "Ctrl+Shift+Alt+W", "동영상 창",
     "기본 동영상 창 단축키 등록 실패 (다른 앱 점유?)."},
    {ShortcutKind::Scroll, "scroll", "Ctrl+Alt+L", "스크롤 캡처",
     "기본 스크롤 캡처 단축키 등록 실패 (다른 앱 점유?)."},
}};

struct Reading {
  unsigned modifiers = 0;
  char key = 0;
};

// Splits at each '+' and accepts parts in any order, so "c+ctrl" reads as Ctrl with key 'C'. A
// repeated modifier just sets its bit again.
std::optional<Reading> read(std::string_view text) {
  Reading r;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    std::string part = trim_unicode_space(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    for (char& c : part)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Rejects empty text, a trailing plus as in "Ctrl+", and "Ctrl++C", so '+' itself cannot be
    // the key.
    if (part.empty()) return std::nullopt;
    if (part == "alt" || part == "option") {
      r.modifiers |= platform::kModAlt;
    } else if (part == "ctrl" || part == "control") {
      r.modifiers |= platform::kModControl;
    } else if (part == "shift") {
      r.modifiers |= platform::kModShift;
    } else if (part == "super" || part == "cmd" || part == "command" || part == "win" ||
               part == "meta") {
      r.modifiers |= platform::kModSuper;
    } else {
      // Size is in bytes: names such as "F5" and non-ASCII letters fail here, as does a second
      // key.
      if (part.size() != 1 || have_key) return std::nullopt;
      char c = part[0];
      if (c >= 'a' && c <= 'z') {
        r.key = static_cast<char>(c - 'a' + 'A');
      } else if (c >= '0' && c <= '9') {
        r.key = c;
      } else {
        return std::nullopt;
      }
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // A bare "C" and a modifier-only "Ctrl+Alt" are both refused.
  if (!have_key || r.modifiers == 0) return std::nullopt;
  return r;
}

}  // namespace

const std::array<KindInfo, kShortcutKindCount>& kinds() { return kKinds; }

const KindInfo& kind_info(ShortcutKind k) { return kKinds[index_of(k)]; }

std::optional<ShortcutKind> kind_by_name(std::string_view name) {
  for (auto& k : kKinds)
    if (name == k.name) return k.kind;
  return std::nullopt;
}

std::optional<Shortcut> parse_shortcut(std::string_view text) {
  auto r = read(text);
  if (!r) return std::nullopt;
  return Shortcut{r->modifiers, r->key};
}

// The super bit is written as "Meta", which read accepts, so the output parses back to the same
// Shortcut: "win+shift+7" gives "Shift+Meta+7".
std::string canonical_text(const Shortcut& s) {
  std::string out;
  if (s.modifiers & platform::kModControl) out += "Ctrl+";
  if (s.modifiers & platform::kModAlt) out += "Alt+";
  if (s.modifiers & platform::kModShift) out += "Shift+";
  if (s.modifiers & platform::kModSuper) out += "Meta+";
  out.push_back(s.key);
  return out;
}

std::optional<std::string> normalize_shortcut(std::string_view text) {
  auto s = parse_shortcut(text);
  if (!s) return std::nullopt;
  return canonical_text(*s);
}

}  // namespace lv::app
