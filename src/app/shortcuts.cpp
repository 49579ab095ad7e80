/*
 * Ties system-wide key combinations to the capture and recording flows. At start the stored texts
 * are parsed and registered; a press then comes back through shortcut_pressed, which starts the
 * flow of its kind. The two commands change the registration first and the stored text after it,
 * and undo both when saving fails. The table of registered combinations and the settings state can
 * differ, as when a stored text can't be parsed, so conflict checks look at both.
 */
#include "app/shortcuts.h"

#include "app/entry_flows.h"
#include "app/log.h"
#include "app/services.h"
#include "commands/json_write.h"
#include "core/log.h"

namespace lv::app {

namespace {

platform::Hotkeys* hotkeys() { return services().hotkeys.get(); }

// Without a settings port or an installed state the default texts are used, so start-up still
// registers shortcuts.
std::array<std::string, kShortcutKindCount> stored_texts() {
  auto s = services().settings ? services().settings->current() : std::nullopt;
  if (!s) return default_shell_settings().shortcuts;
  return s->shortcuts;
}

}  // namespace

ShortcutTable& shortcut_table() {
  static ShortcutTable t;
  return t;
}

// except lets a kind be given the combination it already holds without conflicting with itself.
std::optional<ShortcutKind> ShortcutTable::holder(const Shortcut& s,
                                                  std::optional<ShortcutKind> except) const {
  for (auto& k : kinds()) {
    if (except && *except == k.kind) continue;
    if (table_[index_of(k.kind)] && *table_[index_of(k.kind)] == s) return k.kind;
  }
  return std::nullopt;
}

Status ShortcutTable::register_kind(ShortcutKind k, const Shortcut& s) {
  auto* hk = hotkeys();
  if (!hk) return err("no shortcut service");
  // The callback captures the kind and not the combination, so it stays right whatever keys the
  // kind is bound to. Releases are dropped, or one key stroke would start the flow twice.
  Status taken = hk->register_shortcut(s, [k](const Shortcut&, platform::HotkeyState st) {
    if (st == platform::HotkeyState::Released) return;
    shortcut_pressed(k);
  });
  if (!taken) return taken;
  auto& slot = table_[index_of(k)];
  // When s equals the old combination, unregistering it would remove the registration just made.
  if (slot && !(*slot == s)) hk->unregister(*slot);  // the outcome is not reported
  slot = s;
  return Status::success();
}

void ShortcutTable::unregister_kind(ShortcutKind k) {
  auto& slot = table_[index_of(k)];
  if (!slot) return;
  if (auto* hk = hotkeys()) hk->unregister(*slot);  // the outcome is not reported
  slot.reset();
}

void register_shortcuts_from_settings() {
  const auto texts = stored_texts();
  static const ShortcutKind order[] = {ShortcutKind::Image, ShortcutKind::Fullscreen,
                                       ShortcutKind::Window, ShortcutKind::Video,
                                       ShortcutKind::VideoFullscreen, ShortcutKind::VideoWindow,
                                       ShortcutKind::Scroll};
  std::string failures;
  for (ShortcutKind k : order) {
    const std::string& text = texts[index_of(k)];
    // A blank text means the user turned this shortcut off: it is neither registered nor counted
    // as a failure.
    if (trim_unicode_space(text).empty()) continue;
    auto s = parse_shortcut(text);
    // Only the registration falls back to the default; the stored text stays as it is. The default
    // itself must parse, as the result is used unchecked below.
    if (!s) s = parse_shortcut(kind_info(k).default_text);
    if (!shortcut_table().register_kind(k, *s)) {
      if (!failures.empty()) failures += ", ";
      failures += kind_info(k).label;
    }
  }
  if (!failures.empty())
    L().warn("[shortcut] 일부 글로벌 단축키 등록 실패(다른 앱이 선점): {}. 앱은 정상 실행되며 설정에서 변경 가능.",
             failures);
  else
    L().info("[shortcut] 글로벌 단축키 등록 완료(충돌 없음)");
}

Result<std::string> set_global_shortcut(const std::string& which, const std::string& combo) {
  auto kind = kind_by_name(which);
  if (!kind) return err("unknown shortcut target: " + which);
  auto settings = services().settings;
  if (!settings || !settings->current()) return err("settings not loaded");
  const std::size_t idx = index_of(*kind);
  auto& table = shortcut_table();

  if (trim_unicode_space(combo).empty()) {
    // Taken before unregister_kind empties the slot; it may be empty already, and then there is
    // nothing to register again if saving fails.
    const auto before = table.registered(*kind);
    const std::string old_text = settings->current()->shortcuts[idx];
    table.unregister_kind(*kind);
    settings->update([&](ShellSettings& s) { s.shortcuts[idx] = ""; });
    if (Status saved = settings->save(); !saved) {
      // Put back what was there: the registration and the stored text.
      if (before) table.register_kind(*kind, *before);
      settings->update([&](ShellSettings& s) { s.shortcuts[idx] = old_text; });
      return err(saved.error());
    }
    L().info("[shortcut] {} 해제(사용 안 함)", which);
    return std::string();
  }

  auto shortcut = parse_shortcut(combo);
  auto canonical = normalize_shortcut(combo);
  if (!shortcut || !canonical) return err("E_SHORTCUT_UNRECOGNIZED");

  const auto current = *settings->current();
  // Both sides are compared in normalized form, so two spellings of one combination still
  // conflict. A stored text that is blank or can't be parsed yields no value and blocks nothing.
  for (auto& k : kinds()) {
    if (k.kind == *kind) continue;
    auto other = normalize_shortcut(current.shortcuts[index_of(k.kind)]);
    if (other && *other == *canonical) return err("E_SHORTCUT_CONFLICT_CAPTURE");
  }
  // What the system has registered counts too (a default used in place of a bad text).
  if (table.holder(*shortcut, *kind)) return err("E_SHORTCUT_CONFLICT_CAPTURE");
  for (auto& key : current.editor_keys) {
    auto c = normalize_shortcut(key);
    if (c && *c == *canonical) return err("E_SHORTCUT_CONFLICT_EDITOR");
  }

  const auto before = table.registered(*kind);
  const std::string old_text = current.shortcuts[idx];
  bool changed_registration = false;
  // Skipped when the table already holds this combination. If a bad text made the start-up use the
  // default, choosing that default leaves the registration alone and just stores the canonical
  // text.
  if (!(before && *before == *shortcut)) {
    // register_kind takes the new combination before it lets the old one go.
    if (!table.register_kind(*kind, *shortcut)) return err("E_SHORTCUT_REGISTER_FAIL");
    changed_registration = true;
  }
  settings->update([&](ShellSettings& s) { s.shortcuts[idx] = *canonical; });
  if (Status saved = settings->save(); !saved) {
    // Undoes only what this call did. With an earlier combination, register_kind takes it back and
    // releases the new one; without one, the slot is emptied.
    if (changed_registration) {
      if (before) table.register_kind(*kind, *before);
      else table.unregister_kind(*kind);
    }
    settings->update([&](ShellSettings& s) { s.shortcuts[idx] = old_text; });
    return err(saved.error());
  }
  L().info("[shortcut] {} → {} 재등록 완료", which, *canonical);
  return *canonical;
}

Result<std::string> reset_global_shortcuts() {
  auto settings = services().settings;
  if (!settings || !settings->current()) return err("settings not loaded");
  auto& table = shortcut_table();
  std::array<std::optional<Shortcut>, kShortcutKindCount> before;
  // Copied from the table rather than the settings, so a restore brings back what was really
  // registered, including kinds that held nothing.
  for (auto& k : kinds()) before[index_of(k.kind)] = table.registered(k.kind);
  auto restore = [&] {
    // Every kind is released before any is registered again, because a default just taken by one
    // kind may be the combination another kind held before.
    for (auto& k : kinds()) table.unregister_kind(k.kind);
    for (auto& k : kinds())
      if (auto s = before[index_of(k.kind)]) table.register_kind(k.kind, *s);
  };

  // All are released first for the same reason: if video holds Ctrl+Alt+C, the default of image,
  // image could not take it while video still had it.
  for (auto& k : kinds()) table.unregister_kind(k.kind);
  for (auto& k : kinds()) {  // image, video, fullscreen, window, video_fullscreen, ...
    // The first refusal ends the reset with that kind's own error. No stored text has changed yet,
    // so restoring the registrations is enough.
    if (!table.register_kind(k.kind, *parse_shortcut(k.default_text))) {
      restore();
      return err(k.reset_error);
    }
  }
  const auto old_texts = settings->current()->shortcuts;
  // Texts change only once every default is registered; from here a failed save has to undo both.
  settings->update([&](ShellSettings& s) {
    for (auto& k : kinds()) s.shortcuts[index_of(k.kind)] = k.default_text;
  });
  if (Status saved = settings->save(); !saved) {
    restore();
    settings->update([&](ShellSettings& s) { s.shortcuts = old_texts; });
    return err(saved.error());
  }
  L().info("[shortcut] 글로벌 단축키 기본값 복원 (C/R/A/W + 동영상 전체/윈도우 Ctrl+Shift+Alt+A/W)");
  std::string out;
  json::Object answer(out);
  for (auto& k : kinds()) answer.field(k.name, k.default_text);
  answer.end();
  return out;
}

void handle_video_shortcut() {
  if (picker_flow_busy("shortcut")) return;
  auto& f = flows();
  // The order of the checks matters: a running recording is handled first, so the clean-up of an
  // active frame further down can't be reached while one is in progress.
  if (f.recording()) {
    // The panel's Stop is not on the screen while a frame that fills its monitor records
    // (nothing of the frame may lie in the recorded pixels): the shortcut stops it then.
    if (f.recording_panel_hidden()) {
      L().info("[shortcut] 동영상 단축키 — 녹화 중지 (패널이 화면에 없음)");
      f.stop_recording();
      return;
    }
    L().info("[shortcut] 동영상 단축키 무시 (녹화 진행 중 — panel [중지] 사용)");
    return;
  }
  if (f.region_selecting()) {
    L().info("[shortcut] 동영상 단축키 무시 (이미 영역 선택 중)");
    return;
  }
  // A frame is up but nothing records and no region is being chosen, so it is removed before a new
  // selection starts.
  if (f.frame_active()) {
    L().info("[shortcut] 동영상 단축키 — 기존 overlay 정리 후 새 영역 진입");
    f.stop_video_overlay();
  }
  L().info("[shortcut] 동영상 단축키 — 영역 캡처 진입");
  f.start_video_region();
}

void shortcut_pressed(ShortcutKind k) {
  switch (k) {
    case ShortcutKind::Image:
      L().info("[shortcut] 이미지 영역 캡처");
      start_region_capture();
      break;
    case ShortcutKind::Video:
      handle_video_shortcut();
      break;
    case ShortcutKind::Fullscreen:
      L().info("[shortcut] 전체 화면 캡처");
      start_virtual_screen_capture();
      break;
    case ShortcutKind::Window:
      L().info("[shortcut] 윈도우 picker");
      start_window_capture();
      break;
    case ShortcutKind::VideoFullscreen:
      L().info("[shortcut] 동영상 전체화면 (주 모니터)");
      // The primary monitor is asked for at each press, not at registration, so a changed display
      // layout is followed.
      if (!picker_flow_busy("shortcut")) flows().start_video_fullscreen(flows().primary_monitor_index());
      break;
    case ShortcutKind::VideoWindow:
      L().info("[shortcut] 동영상 윈도우 picker");
      open_window_picker(WindowPickerMode::Video);
      break;
    case ShortcutKind::Scroll:
      L().info("[shortcut] 스크롤 캡처 — 호버-픽 오버레이");
      open_scroll_picker();
      break;
  }
}

}  // namespace lv::app
