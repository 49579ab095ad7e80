#include "settings/commands.h"

#include <iostream>
#include <thread>

#include "commands/dispatch.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/panic.h"
#include "core/state_registry.h"
#include "core/task_runtime.h"
#include "core/ui_lang.h"
#include "platform/sound.h"
#include "settings/decode.h"
#include "settings/limits.h"
#include "settings/store.h"

namespace lv::settings {

namespace {

using commands::Answer;
using commands::Call;

Answer get_settings(Call& c) {
  Settings copy = c.state<SettingsState>("state").settings.get();
  return Answer::json(to_compact_json(copy));
}

Answer update_settings(AppContext& ctx, Needs& needs, Call& c) {
  auto& state = c.state<SettingsState>("state");
  // The request's size is bounded by the command table (kMaxSettingsRequestBytes), before
  // its body is read whole or parsed. The record as the page sent it: fields it leaves out keep their current values, so a
  // partial record cannot blank the save folder or switch off the log-on start.
  const Settings current = state.settings.get();
  const Settings next = c.record<SettingsPatch>("newSettings").over(current);
  // What the page changes keeps the limits a load applies; a refusal names the field and
  // stores nothing.
  if (auto bad = check_changes(next, current)) return Answer::error(bad->text);
  Settings old;
  // A record that cannot be saved is not kept either: memory and file never part.
  if (Status saved = commit_settings(state,
                                     [&](Settings& s) {
                                       old = s;
                                       s = next;
                                     });
      !saved)
    return Answer::error(saved.error());
  std::string payload = to_compact_json(next);
  run_guarded("settings-changed", [&] { ctx.platform.windows.own->emit_all("settings-changed", payload); });
  bool start_clean = next.archive_auto_delete &&
                     (!old.archive_auto_delete || next.archive_threshold_gb < old.archive_threshold_gb);
  if (start_clean) std::thread([&needs] { run_guarded("auto clean pass", [&] { needs.auto_clean_pass(); }); }).detach();
  return Answer::json(std::move(payload));
}

Answer pick_save_folder(AppContext& ctx, Call& c) {
  (void)c;
  auto state = ctx.states.try_get<SettingsState>();
  if (!state) return Answer::error(commands::state_missing_text("state", "pick_save_folder"));
  std::string start = state->settings.lock()->save_folder;
  Result<platform::FolderChoice> picked = err("no folder dialog available");
  try {
    auto dialogs = ctx.platform.desktop.dialogs;
    picked = ctx.tasks.block_on([dialogs, start]() -> Result<platform::FolderChoice> { return dialogs->pick_folder(start); });
  } catch (const PanicUnwind& p) {
    return Answer::error("dialog join: " + p.message);
  } catch (const std::exception& e) {
    return Answer::error(std::string("dialog join: ") + e.what());
  }
  if (!picked) return Answer::error("dialog join: " + picked.error());
  const platform::FolderChoice& choice = picked.value();
  switch (choice.outcome) {
    case platform::FolderChoice::Outcome::Cancelled: return Answer::null();
    case platform::FolderChoice::Outcome::NotLocal:
      return Answer::error("path resolve: " + choice.error);
    case platform::FolderChoice::Outcome::Chosen: break;
  }
  // The chooser can reach any folder: it is held to what the field takes from the page, as
  // the system named it. A name that is not UTF-8 is refused there (shown readable): made
  // into text it would name another folder than the one chosen.
  const std::string& folder = choice.path;
  if (Status usable = check_save_folder(folder); !usable) return Answer::error(usable.error());
  if (Status saved = commit_settings(*state, [&](Settings& s) { s.save_folder = folder; }); !saved)
    return Answer::error(saved.error());
  return Answer::text(folder);
}

// Plays the shutter on a thread of its own when the setting allows it.
void start_shutter(StateRegistry& registry, std::shared_ptr<platform::SoundPlayer> player) {
  if (auto state = registry.try_get<SettingsState>()) {
    if (!state->settings.lock()->sound_enabled) return;
  }
  std::filesystem::path path = capture_sound_path();
  if (path.empty()) {
    std::cerr << "[sound] resource_dir: executable path unknown" << std::endl;
    return;
  }
  if (!player) return;
  std::thread([player, path] {
    run_guarded("capture sound", [&] { platform::play_reporting(*player, path.string(), platform::kSoundMaxWait); });
  }).detach();
}

}  // namespace

void bind_commands(AppContext& ctx, Needs& needs) {
  commands::declare_state<SettingsState>("SettingsState");
  commands::register_record_decoder(
      "Settings", [](const nlohmann::json& v) -> Result<std::any> {
        auto s = decode_settings_patch(v);
        if (!s) return err(s.error());
        return std::any(std::move(*s));
      });
  commands::bind("get_settings", get_settings);
  commands::bind("update_settings", [&ctx, &needs](Call& c) { return update_settings(ctx, needs, c); });
  commands::bind("pick_save_folder", [&ctx](Call& c) { return pick_save_folder(ctx, c); });
}

std::filesystem::path capture_sound_path() {
  auto dir = paths::resource_dir();
  if (dir.empty()) return {};
  return dir / "resources" / "sounds" / "capture-shutter.mp3";
}

void play_capture_sound(AppContext& ctx) { start_shutter(ctx.states, ctx.platform.media.sound.share()); }

}  // namespace lv::settings
