#pragma once
// The settings commands (get_settings, update_settings, pick_save_folder) and the shutter
// sound trigger. The library's clean-up pass, built after this area, is one of its needs.
#include <filesystem>

#include "context/app_context.h"
#include "settings/needs.h"

namespace lv::settings {

// Binds the three commands, the SettingsState lookup and the Settings argument decoder.
// `ctx` and `needs` outlive the bindings.
void bind_commands(AppContext& ctx, Needs& needs);

// The shutter sound after a capture reached the clipboard or the disk: honours
// sound_enabled and starts the playback through the platform's player on a thread of its
// own. Never blocks, never fails.
void play_capture_sound(AppContext& ctx);

// Where the shutter sound is looked for: <executable's folder>/resources/sounds/capture-shutter.mp3.
std::filesystem::path capture_sound_path();

}  // namespace lv::settings
