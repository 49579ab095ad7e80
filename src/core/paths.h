#pragma once
// The program's folders. Every path honours HOME and the XDG variables at each call, so
// tests redirect them to a temporary folder. Nothing here creates a folder unless its
// name says so.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lv::paths {

namespace fs = std::filesystem;

// Base folders: the XDG variable when it holds an absolute path, else HOME/<default>.
// Empty when neither gives a folder.
fs::path home();
fs::path config_home();  // $XDG_CONFIG_HOME or ~/.config
fs::path data_home();    // $XDG_DATA_HOME or ~/.local/share
fs::path state_home();   // $XDG_STATE_HOME or ~/.local/state
fs::path cache_home();   // $XDG_CACHE_HOME or ~/.cache
fs::path runtime_dir();  // $XDG_RUNTIME_DIR, empty when unset

// A private folder under the temporary folder with an unpredictable name
// ("/tmp/lumivane-<uid>-XXXXXX", made once per process), used only when there is no home
// at all. Created 0700 and checked to be ours; empty on failure.
fs::path private_temp_root();

// $XDG_STATE_HOME/Lumivane/logs; without a state home or HOME, private_temp_root()/logs.
fs::path logs_dir();
// $XDG_CONFIG_HOME/Lumivane (settings.json lives here); nullopt when there is no home.
std::optional<fs::path> app_config_dir();
// $XDG_DATA_HOME/Lumivane and its parts.
fs::path app_data_dir();
fs::path webview_data_dir();  // .../Lumivane/webview
fs::path db_dir();            // .../Lumivane/DB
fs::path thumbnails_dir();    // .../Lumivane/Thumbnails
fs::path archive_dir();       // .../Lumivane/Archive
// $XDG_CACHE_HOME/Lumivane/webview: what the web views cache (the engine's caches; their
// data stays in webview_data_dir).
fs::path webview_cache_dir();
// $XDG_CACHE_HOME/screen-capture-tool and its parts (private, 0700).
fs::path capture_cache_dir();
fs::path capture_temp_dir();      // .../screen-capture-tool/temp
fs::path capture_captures_dir();  // .../screen-capture-tool/captures

// The user's special folders from user-dirs.dirs, falling back to $HOME/<name>.
enum class Special {
  Pictures,
  Documents,
  Videos,
  Desktop,
  Downloads
};
fs::path special_dir(Special which);

// The library's files: the Pictures folder + "Lumivane", or archive_dir() when there is no
// Pictures folder or its path is not UTF-8 (library paths are stored and shown as text).
fs::path library_root();

// Every folder that holds the program's own files (settings, library, database, web-view
// data and caches, logs, snapshots), none of them created here; empty ones left out.
std::vector<fs::path> program_folders();

// The running executable (from /proc/self/exe), empty when unknown.
fs::path executable();
// The program's resource folder: the executable's folder when it holds "resources", else
// <prefix>/share/lumivane when that does, else the executable's folder; empty when the
// executable is unknown.
fs::path resource_dir();

// Creates `dir` and its parents; the last component gets mode 0700 and must be a real
// folder owned by us (no symlink). False on failure.
bool ensure_private_dir(const fs::path& dir);
// Creates `dir` and its parents with default modes; false on failure (never throws).
bool ensure_dir(const fs::path& dir);

// Creates a new private file (0600, exclusive, no symlink following); -1 on failure.
int create_private_file(const fs::path& file);

}  // namespace lv::paths
