#pragma once
// settings.json in the configuration folder ($XDG_CONFIG_HOME/Lumivane): loaded once at
// start, rewritten whole after every change. Saves are serialised and atomic (a private
// temporary file in the same folder, flushed to disk, then renamed over the old file), so
// the file always holds one complete record.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "settings/settings.h"

namespace lv::settings {

// The file's path, or empty when there is no configuration folder.
std::filesystem::path settings_file_path();

// Reads the file; falls back to the defaults when it is missing, unreadable or does not
// decode, and caps gif_fps at 24 and gif_resolution at 75. An existing file that does not
// load is moved aside as "settings.json.bad-<timestamp>" so the next save loses nothing.
// Never fails. Prints its "[settings]" line to standard output or standard error.
Settings load_settings();

// Writes the whole record; an error text ("config_dir: …", "create_dir_all: …",
// "write: …") or nullopt on success.
std::optional<std::string> save_settings(const Settings& s);

// Registers SettingsState with `s` in lv::states() (first registration wins) and lets the
// command dispatcher find it. Returns the registered state.
std::shared_ptr<SettingsState> install_settings_state(Settings s);

namespace testing {
// Replaces the write(2) of saves; returns what write(2) would. Empty restores it.
void set_write_hook(std::function<long(int fd, const void* data, std::size_t size)> hook);
}  // namespace testing

}  // namespace lv::settings
