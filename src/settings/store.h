#pragma once
// settings.json in the configuration folder ($XDG_CONFIG_HOME/Lumivane): loaded once at
// start, rewritten whole after every change. Saves are serialised and atomic (a private
// temporary file in the same folder, flushed to disk, then renamed over the old file), so
// the file always holds one complete record.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <cstdint>
#include <string>

#include "core/result.h"
#include "settings/settings.h"

namespace lv::settings {

// The file's path, or empty when there is no configuration folder.
std::filesystem::path settings_file_path();

// A settings file larger than this is not read (it cannot be one we wrote).
inline constexpr std::uint64_t kMaxSettingsFileBytes = 16u << 20;

// Reads the file (a regular file of at most kMaxSettingsFileBytes; a FIFO or device in its
// place is never opened for reading) after removing the temporary files of interrupted
// saves; falls back to the defaults when it is missing, unreadable or does not
// decode, and caps gif_fps at 24 and gif_resolution at 75. An existing file that does not
// load is moved aside as "settings.json.bad-<timestamp>" so the next save loses nothing.
// Never fails. Prints its "[settings]" line to standard output or standard error.
Settings load_settings();

// Writes the whole record. Errors: "config_dir: …", "create_dir_all: …", "write: …".
Status save_settings(const Settings& s);

// Changes SettingsState and the file together or not at all: `change` edits a copy of the
// current record, the copy is saved, and only a saved copy is stored. On a save error the
// store keeps what it had and the error is returned. Commits run one at a time, so
// the record stored is always the one last written. `committed` receives the stored copy.
Status commit_settings(SettingsState& state, const std::function<void(Settings&)>& change,
                       Settings* committed = nullptr);

// Registers SettingsState with `s` in lv::states() (first registration wins) and lets the
// command dispatcher find it. Returns the registered state.
std::shared_ptr<SettingsState> install_settings_state(Settings s);

namespace testing {
// Replaces the write(2) of saves; returns what write(2) would. Empty restores it.
void set_write_hook(std::function<long(int fd, const void* data, std::size_t size)> hook);
}  // namespace testing

}  // namespace lv::settings
