// The settings record as the shell sees it, over the settings area's store.
#include "app/ports.h"

#include <memory>

#include "app/log.h"
#include "core/log.h"
#include "core/state_registry.h"
#include "core/ui_lang.h"
#include "platform/message.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace lv::app {

namespace {

// The pointers lead into c itself, so they serve for reading and writing and are good only while c
// lives. view and write_back index them by kind, so a wrong order would attach texts to the wrong
// shortcut.
std::array<std::string*, kShortcutKindCount> fields(settings::ShortcutConfig& c) {
  // In the order of ShortcutKind.
  return {&c.global_image, &c.global_video, &c.global_fullscreen,
          &c.global_window, &c.global_video_fullscreen, &c.global_video_window,
          &c.global_scroll};
}

// Changes nothing in s; it is non-const because fields hands out writable pointers. editor_keys
// gathers the tool keys, then the expand and OCR keys, without telling which is which.
ShellSettings view(settings::Settings& s) {
  ShellSettings v;
  v.onboarding_completed = s.onboarding_completed;
  v.autostart_migrated = s.autostart_migrated;
  v.auto_start = s.auto_start;
  auto f = fields(s.shortcuts);
  for (std::size_t i = 0; i < kShortcutKindCount; ++i) v.shortcuts[i] = *f[i];
  for (auto& [tool, key] : s.shortcuts.tool_keys) v.editor_keys.push_back(key);
  v.editor_keys.push_back(s.shortcuts.expand_key);
  v.editor_keys.push_back(s.shortcuts.ocr_key);
  return v;
}

// editor_keys is not copied back, so a change to it in the view is lost. Settings the view doesn't
// carry keep their values, so s must already be a full record.
void write_back(const ShellSettings& v, settings::Settings& s) {
  s.onboarding_completed = v.onboarding_completed;
  s.autostart_migrated = v.autostart_migrated;
  s.auto_start = v.auto_start;
  auto f = fields(s.shortcuts);
  for (std::size_t i = 0; i < kShortcutKindCount; ++i) *f[i] = v.shortcuts[i];
}

// The language the user reads the pages in: the one the settings name, else the desktop's.
bool reads_english(const settings::Settings& s) {
  if (s.language == "en" || s.language == "ko") return s.language == "en";
  // Any other language value, an empty one too, is left to ui_text: it gets the two codes as its
  // texts, and the one it picks is the answer.
  return ui_text("en", "ko") == "en";
}

// load comes first: register_state and save_loaded build on the loaded_ and report_ it fills.
// current, update and save use the installed state instead.
class StorePort : public SettingsPort {
 public:
  StorePort(std::function<void(const std::string&)> tell, settings::StoreFaults faults)
      : tell_(std::move(tell)), faults_(std::move(faults)) {}
  ShellSettings load() override {
    loaded_ = settings::load_settings(&report_, faults_);
    return view(loaded_);
  }
  void register_state(const ShellSettings& s) override {
    settings::Settings full = loaded_;
    write_back(s, full);
    // Installed before the write and the notice, so current and update work even when saving
    // fails.
    settings::install_settings_state(full);
    if (!settings::worth_telling(report_)) return;
    // The record as loaded goes to the file at once, so the user is told once, not at every
    // start (the file as it was is kept beside it). Without that copy the file stays whole.
    if (!report_.all && settings::may_write_over(report_)) {
      if (Status saved = settings::save_settings(full); !saved)
        L().warn("[settings] 기본값으로 되돌린 설정 저장 실패: {}", saved.error());
    }
    const std::string text = settings::load_notice_text(report_, reads_english(full));
    L().warn("[settings] {}", text);
    if (tell_)
      tell_(text);
    else
      platform::post_info_message("Lumivane", text);
  }
  std::optional<ShellSettings> current() override {
    auto st = states().try_get<settings::SettingsState>();
    if (!st) return std::nullopt;
    auto copy = st->settings.get();
    return view(copy);
  }
  void update(const std::function<void(ShellSettings&)>& change) override {
    auto st = states().try_get<settings::SettingsState>();
    if (!st) return;
    // Held from the read to the write back, so a change made under this lock by another thread
    // can't be overwritten with older values.
    auto l = st->settings.lock();
    ShellSettings v = view(*l);
    change(v);
    write_back(v, *l);
  }
  Status save() override {
    auto st = states().try_get<settings::SettingsState>();
    if (!st) return err("settings not loaded");
    return settings::save_settings(st->settings.get());
  }
  Status save_loaded(const ShellSettings& s) override {
    if (!settings::may_write_over(report_))
      return err("settings.json is left as it was: no copy of it could be kept");
    // Built from the record as loaded, not the installed state, so it also works before
    // register_state.
    settings::Settings full = loaded_;
    write_back(s, full);
    return settings::save_settings(full);
  }

 private:
  std::function<void(const std::string&)> tell_;
  settings::StoreFaults faults_;
  settings::Settings loaded_;
  settings::LoadReport report_;
};

}  // namespace

std::shared_ptr<SettingsPort> make_settings_port(std::function<void(const std::string&)> tell,
                                                 settings::StoreFaults faults) {
  return std::make_shared<StorePort>(std::move(tell), std::move(faults));
}

}  // namespace lv::app
