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
#include <vector>

#include "core/result.h"
#include "settings/limits.h"
#include "settings/settings.h"

namespace lv::settings {

// The file's path, or empty when there is no configuration folder.
std::filesystem::path settings_file_path();

// Faults a test makes the store's own file work meet; none by default.
struct StoreFaults {
  // In place of the write(2) of saves; returns what write(2) would. Empty: write(2).
  std::function<long(int fd, const void* data, std::size_t size)> write;
  // Keeping a file that did not load (its move or its copy aside) fails with this; 0: works.
  int keep_error = 0;
};

// A settings file larger than this is not read (it cannot be one we wrote).
inline constexpr std::uint64_t kMaxSettingsFileBytes = 16u << 20;

// What a load could not keep: the fields that took their default, and where the file as it
// was is kept.
struct LoadReport {
  bool all = false;               // an existing file that did not load at all: every default
  std::vector<FieldFault> reset;  // fields unread or outside their limits, now at their default
  std::filesystem::path kept;     // "settings.json.bad-<timestamp>", when one was made
};

// Reads the file (a regular file of at most kMaxSettingsFileBytes; a FIFO or device in its
// place is never opened for reading) after removing the temporary files of interrupted
// saves; falls back to the defaults when it is missing, unreadable or not one well-formed
// record. Within a record, a field that cannot be read, or that lies outside its limits
// (settings/limits.h), takes its default alone (a count is brought within its range); the
// others are kept. A file that does not load, or that had a field reset, is kept as
// "settings.json.bad-<timestamp>" (moved aside when nothing of it loaded, copied when the rest
// did) so the next save loses nothing. Never fails. Prints its "[settings]" lines to standard
// output or standard error; `report` receives what was reset.
Settings load_settings(LoadReport* report = nullptr, const StoreFaults& faults = {});

// Whether the user is to be told of the load.
inline bool worth_telling(const LoadReport& r) { return r.all || !r.reset.empty(); }
// Whether a start may write over the file as it was loaded: not one with faults of which no
// copy could be kept, which stays as it was until the user changes a setting.
inline bool may_write_over(const LoadReport& r) { return !worth_telling(r) || !r.kept.empty(); }
// What the user is told once after a load that reset fields: which, and where the old file is.
std::string load_notice_text(const LoadReport& report, bool english);

// Writes the whole record. Errors: "config_dir: …", "create_dir_all: …", "write: …".
Status save_settings(const Settings& s, const StoreFaults& faults = {});

// Changes SettingsState and the file together or not at all: `change` edits a copy of the
// current record, the copy is saved, and only a saved copy is stored. On a save error the
// store keeps what it had and the error is returned. Commits run one at a time, so
// the record stored is always the one last written. `committed` receives the stored copy.
Status commit_settings(SettingsState& state, const std::function<void(Settings&)>& change,
                       Settings* committed = nullptr);

// Registers SettingsState with `s` in lv::states() (first registration wins) and lets the
// command dispatcher find it. Returns the registered state.
std::shared_ptr<SettingsState> install_settings_state(Settings s);

}  // namespace lv::settings
