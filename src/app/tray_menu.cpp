/*
 * Builds the tray icon and its menu, and carries out what the user picks there. build_tray_menu
 * gathers the language, shortcut texts and open windows and hands them to builders that depend
 * only on their arguments. Every clickable entry carries a string id, which handle_tray_menu_event
 * maps back to an action, so ids in the builders and comparisons in the handler must change
 * together. build_tray_icon comes first: rebuild_tray_menu does nothing until the tray exists.
 * After that the menu is built anew when it opens and when the language changes.
 */
#include "app/tray_menu.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "app/entry_flows.h"
#include "app/log.h"
#include "app/setup.h"
#include "app/services.h"
#include "app/states.h"
#include "core/log.h"
#include "core/state_registry.h"
#include "core/ui_lang.h"

namespace lv::app {

namespace {

struct Label {
  const char* key;
  const char* en;
  const char* ko;
};

// Many keys double as the menu id of their entry, but some name a label only: "pick_list" is the
// text of the entries with ids "cap_window" and "rec_window_picker".
const Label kLabels[] = {
    {"image", "Image capture", "이미지 캡처"},
    {"cap_region", "Capture area", "영역 지정 캡처"},
    {"cap_virtual", "Capture full screen", "전체 화면 캡처"},
    {"win_capture", "Capture window", "특정 창 캡처"},
    {"record", "Screen recording", "화면 녹화"},
    {"rec_region", "Record area", "영역 지정 녹화"},
    {"rec_fullscreen", "Record full screen", "전체 화면 녹화"},
    {"win_record", "Record window", "특정 창 녹화"},
    {"win_none", "No open windows", "열린 창 없음"},
    {"pick_list", "Choose from list…", "목록 창에서 선택…"},
    {"scroll_capture", "Scroll capture", "스크롤 캡처"},
    {"open_main", "Open Lumivane", "메인 화면 열기"},
    {"archive", "Library", "보관함"},
    {"settings", "Settings", "설정"},
    {"edit_shortcuts", "Edit shortcuts", "단축키 편집"},
    {"quit", "Quit", "종료"},
};

// The tab divides the label from its shortcut. A shortcut that is blank after trimming adds
// nothing, so an unset one leaves no dangling tab.
std::string with_shortcut(std::string label, const std::string& shortcut) {
  std::string t = trim_unicode_space(shortcut);
  if (!t.empty()) label += "\t" + t;
  return label;
}

// Number of UTF-8 code points, and the byte offset after the first n of them.
std::size_t offset_after(std::string_view s, std::size_t n, std::size_t* count) {
  std::size_t i = 0, seen = 0, cut = s.size();
  while (i < s.size()) {
    if (seen == n) cut = i;
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length: 0xED, which starts many Korean syllables, gives 0xED >> 4 ==
    // 14 and so 3 bytes. A stray continuation byte counts as one character, so the loop moves on
    // even in malformed text.
    std::size_t len = c < 0x80 ? 1 : ((c >> 5) == 6 ? 2 : ((c >> 4) == 14 ? 3 : ((c >> 3) == 30 ? 4 : 1)));
    i += len;
    ++seen;
  }
  if (count) *count = seen;
  // With exactly n characters or fewer nothing is to be cut, and the offset is the full length.
  return seen > n ? cut : s.size();
}

}  // namespace

std::string tray_label(std::string_view lang, std::string_view key) {
  for (auto& l : kLabels)
    if (key == l.key) return lang == "en" ? l.en : l.ko;
  return {};
}

std::string clean_window_title(std::string_view title) {
  std::string t(title);
  // A tab left in a title would look like the one with_shortcut puts before a shortcut. Trimming
  // comes after this step, so breaks at either end vanish instead of staying as spaces.
  for (char& c : t)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  t = trim_unicode_space(t);
  std::size_t count = 0;
  std::size_t cut = offset_after(t, 40, &count);
  // The cut falls between characters, never inside a UTF-8 sequence. A title of 41 characters
  // becomes 40 plus the ellipsis; one of 40 stays whole.
  if (count > 40) t = t.substr(0, cut) + "…";
  return t;
}

std::optional<std::int64_t> read_window_handle(std::string_view rest) {
  std::string_view digits = rest;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    // std::from_chars takes no leading plus, so the sign comes off here and only a minus is put
    // back.
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Rejects a second sign as well: without this check "+-5" would lose its plus and read as -5.
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse with the sign so that the most negative value reads.
  std::string text = (neg ? "-" : "") + std::string(digits);
  std::int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // Digits alone don't guarantee a fit: 9223372036854775808 is one above the largest value and
  // gives nullopt.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

platform::MenuItem window_submenu_for(WindowMenuKind kind, std::string_view lang,
                                      const Result<std::vector<WindowEntry>>& windows) {
  using platform::MenuItem;
  const bool cap = kind == WindowMenuKind::Capture;
  std::vector<MenuItem> items;
  if (windows) {
    for (auto& w : *windows) {
      // The prefix tells the handler whether to capture or record, and the decimal handle after it
      // says which window: handle 42 becomes "win_42" or "vidwin_42".
      MenuItem m = MenuItem::item((cap ? "win_" : "vidwin_") + std::to_string(w.handle),
                                  clean_window_title(w.title));
      m.icon = w.icon;
      items.push_back(std::move(m));
    }
  }
  // The placeholder is disabled. It stands for an empty list as well as for a failed one, since
  // both leave items empty.
  if (items.empty()) items.push_back(MenuItem::item("win_none", tray_label(lang, "win_none"), false));
  items.push_back(MenuItem::separator());
  // The picker entry is added whatever the list held, so the submenu offers a way on even with no
  // windows.
  items.push_back(MenuItem::item(cap ? "cap_window" : "rec_window_picker", tray_label(lang, "pick_list")));
  return MenuItem::submenu(tray_label(lang, cap ? "win_capture" : "win_record"), std::move(items));
}

std::vector<platform::MenuItem> tray_menu_for(
    std::string_view lang, const std::array<std::string, kShortcutKindCount>& sc,
    const Result<std::vector<WindowEntry>>& capture_windows,
    const Result<std::vector<WindowEntry>>& record_windows) {
  using platform::MenuItem;
  auto label = [&](const char* key) { return tray_label(lang, key); };
  // Shortcut texts are found through index_of, so the array must be filled in that same order.
  auto text = [&](ShortcutKind k) { return sc[index_of(k)]; };
  MenuItem image = MenuItem::submenu(
      label("image"),
      {MenuItem::item("cap_region", with_shortcut(label("cap_region"), text(ShortcutKind::Image))),
       MenuItem::item("cap_virtual",
                      with_shortcut(label("cap_virtual"), text(ShortcutKind::Fullscreen))),
       window_submenu_for(WindowMenuKind::Capture, lang, capture_windows)});
  MenuItem record = MenuItem::submenu(
      label("record"),
      {MenuItem::item("rec_region", with_shortcut(label("rec_region"), text(ShortcutKind::Video))),
       MenuItem::item("rec_fullscreen",
                      with_shortcut(label("rec_fullscreen"), text(ShortcutKind::VideoFullscreen))),
       window_submenu_for(WindowMenuKind::Record, lang, record_windows)});
  return {image,
          record,
          MenuItem::item("scroll_capture", label("scroll_capture")),
          MenuItem::separator(),
          MenuItem::item("open_main", label("open_main")),
          MenuItem::item("archive", label("archive")),
          MenuItem::item("settings", label("settings")),
          MenuItem::item("edit_shortcuts", label("edit_shortcuts")),
          MenuItem::item("quit", label("quit"))};
}

std::vector<platform::MenuItem> build_tray_menu() {
  // The defaults stand in when there is no settings service or it has no current record, so the
  // menu can be built before settings are loaded.
  std::array<std::string, kShortcutKindCount> sc = default_shell_settings().shortcuts;
  if (auto s = services().settings ? services().settings->current() : std::nullopt) sc = s->shortcuts;
  // Each window submenu asks for the windows on its own, as each lists them afresh.
  auto cap = flows().enumerate_windows();
  auto rec = flows().enumerate_windows();
  return tray_menu_for(ui_lang(), sc, cap, rec);
}

platform::TrayImage tray_icon_image() {
  // A rounded square in a violet-to-blue gradient with a white six-blade aperture.
  platform::TrayImage img;
  img.width = img.height = 64;
  // Zero alpha everywhere: pixels outside the rounded square are skipped below and stay
  // transparent.
  img.rgba.assign(64 * 64 * 4, 0);
  const double pi = 3.14159265358979323846;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Sampling at pixel centres, 0.5 to 63.5, keeps the shape symmetric about 32.
      const double px = x + 0.5, py = y + 0.5;
      // Rounded square, corner radius 14, with one pixel of soft edge.
      const double r = 14, lo = r, hi = 64 - r;
      // Distance to the inner square from 14 to 50, zero inside it. Only in the corners are dx and
      // dy both non-zero, which is what rounds them.
      const double dx = px < lo ? lo - px : (px > hi ? px - hi : 0);
      const double dy = py < lo ? lo - py : (py > hi ? py - hi : 0);
      const double edge = r - std::sqrt(dx * dx + dy * dy);
      // The left edge at mid height has dx 13.5 and dy 0, so edge is 0.5 and a is 1. The corner
      // pixel has a distance of about 19.1, so edge is about -5.1 and a is 0.
      const double a = std::clamp(edge + 0.5, 0.0, 1.0);
      if (a <= 0) continue;
      // Runs from near 0 at the top left to near 1 at the bottom right, so the gradient is
      // diagonal.
      const double t = (px + py) / 128.0;
      double R = 139 + (59 - 139) * t, G = 92 + (130 - 92) * t, B = 246 + (246 - 246) * t;
      // Aperture: a ring with six blades swept around the centre.
      const double cx = px - 32, cy = py - 32;
      const double d = std::sqrt(cx * cx + cy * cy);
      double white = 0;
      if (d >= 17 && d <= 21) white = 1;
      if (d < 17 && d > 6) {
        double ang = std::atan2(cy, cx) + pi;  // 0..2pi
        // The remainder by a sixth of a turn repeats one blade six times. Adding d / 9 shifts the
        // angle with the radius, which bends the blades into a swirl.
        double blade = std::fmod(ang + d / 9.0, pi / 3.0);
        if (blade < 0.16) white = 1;
      }
      R = R + (255 - R) * white;
      G = G + (255 - G) * white;
      B = B + (255 - B) * white;
      auto* p = &img.rgba[(y * 64 + x) * 4];
      p[0] = static_cast<std::uint8_t>(R);
      p[1] = static_cast<std::uint8_t>(G);
      p[2] = static_cast<std::uint8_t>(B);
      // The colours aren't multiplied by alpha; the soft edge is in this byte alone.
      p[3] = static_cast<std::uint8_t>(a * 255);
    }
  }
  return img;
}

Status build_tray_icon() {
  auto tray = services().tray;
  // A missing tray is reported to the caller, while rebuild_tray_menu passes over it in silence.
  if (!tray) return err("tray not available");
  platform::TrayOptions o;
  o.id = kTrayId;
  o.tooltip = "Lumivane";
  o.icon = tray_icon_image();
  o.menu = build_tray_menu();
  o.on_activate = [] { handle_tray_activation(); };
  // The window submenus list the windows open when the menu opens.
  o.on_menu_opening = [] { rebuild_tray_menu(); };
  return tray->create(o, [](const std::string& id) { handle_tray_menu_event(id); });
}

void rebuild_tray_menu() {
  auto tray = services().tray;
  if (!tray || !tray->exists(kTrayId)) return;
  tray->set_menu(kTrayId, build_tray_menu());
}

void set_ui_language(const std::string& lang) {
  // Any value but "en" is stored as "ko", the same choice tray_label makes.
  const std::string v = lang == "en" ? "en" : "ko";
  if (auto st = states().try_get<UiLang>()) {
    // The lock ends with this block, before rebuild_tray_menu reads the language through the same
    // lock in ui_lang. A poisoned value is left alone, and ui_lang then answers "ko".
    auto l = st->lang.lock();
    if (!l.poisoned()) *l = v;
  }
  rebuild_tray_menu();
  // Titles given before the language was known follow it now.
  if (auto* ws = windows()) {
    for (auto& [label, title] : native_titles()) {
      if (ws->exists(label)) ws->set_title(label, title);
      else forget_native_title(label);
    }
  }
}

std::string quoted_id(std::string_view id) {
  std::string out = "\"";
  // The byte is read as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as
  // negative chars they would fall below 0x20 and be escaped.
  for (unsigned char c : id) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

void open_settings_from_tray(const std::string& tab) {
  // The event below doesn't wait for the posted call, so listeners may hear of the tab before the
  // window is shown.
  services().post_main([] { show_main_window(); });
  if (auto* w = windows()) w->emit_all("tray-settings-clicked", "{\"tab\":\"" + tab + "\"}");
}

void handle_tray_activation() {
  L().info("[tray-evt] Activate");
  services().post_main([] { show_main_window(); });
}

void handle_tray_menu_event(const std::string& id) {
  L().info("[tray-menu] event id={}", quoted_id(id));
  if (id == "quit") {
    L().info("[tray] 종료");
    // Under X11 the program that owns the clipboard serves its contents, so they must be handed
    // over before the process ends.
    flows().hand_off_clipboard();
    services().exit(0);
    return;
  }
  if (id == "archive") {
    L().info("[tray] 보관함 열기");
    services().spawn([] { flows().open_archive_window(); });
  } else if (id == "settings") {
    L().info("[tray] 설정 — 메인 화면 + 설정 패널 open");
    open_settings_from_tray("general");
  } else if (id == "open_main") {
    L().info("[tray] 메인 화면 열기");
    show_main_window();
  } else if (id == "cap_region") {
    L().info("[tray] 영역 이미지 캡처");
    start_region_capture();
  } else if (id == "cap_virtual") {
    L().info("[tray] 전체 화면 캡처 (가상화면)");
    start_virtual_screen_capture();
  } else if (id == "cap_window") {
    L().info("[tray] 윈도우 picker 열기");
    open_window_picker(WindowPickerMode::Image);
  } else if (id == "rec_region") {
    L().info("[tray] 화면 녹화 — 영역 지정");
    // The recording entries and the single-window captures start nothing while a picker flow is
    // busy.
    if (!picker_flow_busy("tray")) flows().start_video_region();
  } else if (id == "rec_fullscreen") {
    L().info("[tray] 화면 녹화 — 전체 화면");
    // Recording takes the primary monitor only, unlike the full-screen capture above, which covers
    // the virtual screen.
    if (!picker_flow_busy("tray")) flows().start_video_fullscreen(flows().primary_monitor_index());
  } else if (id == "rec_window_picker") {
    L().info("[tray] 화면 녹화 — 창 목록 picker");
    open_window_picker(WindowPickerMode::Video);
  } else if (id == "scroll_capture") {
    L().info("[tray] 스크롤 캡처 — 호버-픽 오버레이");
    open_scroll_picker();
  } else if (id == "edit_shortcuts") {
    L().info("[tray] 단축키 편집 — 설정 단축키 탭 open");
    open_settings_from_tray("shortcut");
  } else if (id.rfind("vidwin_", 0) == 0) {
    // 7 is the length of "vidwin_". An id whose rest isn't a valid number is ignored.
    if (auto h = read_window_handle(std::string_view(id).substr(7))) {
      L().info("[tray] 특정 창 동영상 녹화 hwnd={}", *h);
      if (!picker_flow_busy("tray")) flows().start_video_window(*h);  // its refusals reach nobody
    }
  } else if (id.rfind("win_", 0) == 0) {
    // Exact ids were compared first, so only window entries should get here. The placeholder
    // "win_none" would leave "none", which isn't a number, and start nothing.
    if (auto h = read_window_handle(std::string_view(id).substr(4))) {
      L().info("[tray] 특정 창 캡처 hwnd={}", *h);
      // The handle is copied into the task, which may run after h is gone.
      if (!picker_flow_busy("tray")) services().spawn([h = *h] { flows().capture_window_from_tray(h); });
    }
  }
}

}  // namespace lv::app
