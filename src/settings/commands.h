#pragma once
// The settings commands (get_settings, update_settings, pick_save_folder) and the shutter
// sound trigger. Areas that are built elsewhere plug in through two hooks: the library's
// clean-up pass and the sound player of the capture output.
#include <filesystem>
#include <functional>

namespace lv::settings {

// Binds the three commands, the SettingsState lookup and the Settings argument decoder.
void bind_settings_commands();

// One automatic clean-up pass of the capture library (it reads the switch and threshold
// from SettingsState itself). update_settings runs it on a thread of its own when the
// clean-up was switched on or its threshold lowered.
void set_auto_clean_pass(std::function<void()> pass);

// Plays one sound file to its end on the calling thread, reporting its own failures.
void set_sound_player(std::function<void(const std::filesystem::path&)> player);

// The shutter sound after a capture reached the clipboard or the disk: honours
// sound_enabled and starts the playback on a thread of its own. Never blocks, never fails.
void play_capture_sound();

// Where the shutter sound is looked for: <executable's folder>/resources/sounds/capture-shutter.mp3.
std::filesystem::path capture_sound_path();

}  // namespace lv::settings
