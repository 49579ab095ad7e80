/*
 * Works out the program's folders from the environment and creates directories and files with the
 * needed permissions. Base folders come from XDG variables, then from HOME; logs, data and caches
 * fall back further to a private temporary folder made once per process. An empty path, or nullopt
 * for the config folder, means that no base was found, and callers test for it before appending
 * names. Most functions only compute a path, so ensure_dir or ensure_private_dir must run before
 * the folder is used.
 */
#include "core/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "core/files.h"
#include "core/log.h"
#include "core/utf8.h"

namespace lv::paths {

namespace {

// An unset variable and an empty one look the same to callers.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Only an absolute value counts: with HOME=/home/u, XDG_CACHE_HOME=tmp is ignored and the result
// is /home/u/.cache. Without a usable HOME the result is empty.
fs::path xdg(const char* var, const char* fallback_under_home) {
  std::string v = env(var);
  if (!v.empty() && v.front() == '/') return fs::path(v);
  fs::path h = home();
  if (h.empty()) return {};
  return h / fallback_under_home;
}

}  // namespace

fs::path home() {
  std::string h = env("HOME");
  if (!h.empty() && h.front() == '/') return fs::path(h);
  return {};
}

fs::path config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }
fs::path data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path state_home() { return xdg("XDG_STATE_HOME", ".local/state"); }
fs::path cache_home() { return xdg("XDG_CACHE_HOME", ".cache"); }

// There is no fallback under HOME here; callers must handle an empty path.
fs::path runtime_dir() {
  std::string v = env("XDG_RUNTIME_DIR");
  if (!v.empty() && v.front() == '/') return fs::path(v);
  return {};
}

fs::path private_temp_root() {
  std::string tmp = env("TMPDIR");
  fs::path base = (!tmp.empty() && tmp.front() == '/') ? fs::path(tmp) : fs::path("/tmp");
  // A name nobody can guess, made once per process (and per temporary folder): another
  // user cannot create it first, so it is always ours and private.
  static std::mutex m;
  static std::map<fs::path, fs::path> made;
  // Held through the whole function, so two threads cannot each make a root for the same base.
  std::lock_guard<std::mutex> l(m);
  // A remembered root is checked again on each call: ensure_private_dir makes it anew if it was
  // deleted, and if it is no longer ours a fresh one is made below.
  if (auto it = made.find(base); it != made.end() && ensure_private_dir(it->second))
    return it->second;
  std::string pattern = (base / ("lumivane-" + std::to_string(::getuid()) + "-XXXXXX")).string();
  // mkdtemp writes the chosen characters over the XXXXXX in place, so the pattern must be a
  // writable string; afterwards it holds the real path.
  if (!::mkdtemp(pattern.data())) return {};
  fs::path root(pattern);
  if (!ensure_private_dir(root)) return {};
  made[base] = root;
  return root;
}

fs::path logs_dir() {
  fs::path s = state_home();
  if (!s.empty()) return s / "Lumivane" / "logs";
  fs::path t = private_temp_root();
  if (t.empty()) return {};
  return t / "logs";
}

// Unlike data and caches, settings get no temporary folder; the caller learns that there is no
// place for them.
std::optional<fs::path> app_config_dir() {
  fs::path c = config_home();
  if (c.empty()) return std::nullopt;
  return c / "Lumivane";
}

fs::path app_data_dir() {
  fs::path d = data_home();
  if (d.empty()) {
    fs::path t = private_temp_root();
    return t.empty() ? fs::path() : t / "data";
  }
  return d / "Lumivane";
}
fs::path webview_data_dir() { return app_data_dir() / "webview"; }
fs::path db_dir() { return app_data_dir() / "DB"; }
fs::path thumbnails_dir() { return app_data_dir() / "Thumbnails"; }
fs::path archive_dir() { return app_data_dir() / "Archive"; }

fs::path capture_cache_dir() {
  fs::path c = cache_home();
  if (c.empty()) {
    fs::path t = private_temp_root();
    return t.empty() ? fs::path() : t / "screen-capture-tool";
  }
  return c / "screen-capture-tool";
}
fs::path webview_cache_dir() {
  fs::path c = cache_home();
  if (c.empty()) {
    fs::path t = private_temp_root();
    return t.empty() ? fs::path() : t / "cache" / "webview";
  }
  return c / "Lumivane" / "webview";
}

fs::path capture_temp_dir() { return capture_cache_dir() / "temp"; }
fs::path capture_captures_dir() { return capture_cache_dir() / "captures"; }

// Looks the folder up in user-dirs.dirs and otherwise uses the English name under HOME. A file
// that cannot be read does not stop the fallback.
fs::path special_dir(Special which) {
  const char* key = "XDG_PICTURES_DIR";
  const char* fallback = "Pictures";
  switch (which) {
    // clang-format off
    case Special::Pictures: key = "XDG_PICTURES_DIR"; fallback = "Pictures"; break;
    case Special::Documents: key = "XDG_DOCUMENTS_DIR"; fallback = "Documents"; break;
    case Special::Videos: key = "XDG_VIDEOS_DIR"; fallback = "Videos"; break;
    case Special::Desktop: key = "XDG_DESKTOP_DIR"; fallback = "Desktop"; break;
    case Special::Downloads: key = "XDG_DOWNLOAD_DIR"; fallback = "Downloads"; break;
    // clang-format on
  }
  fs::path h = home();
  fs::path cfg = config_home();
  if (!cfg.empty()) {
    // Lines look like XDG_PICTURES_DIR="$HOME/Pictures".
    // A regular file of sane size only: a FIFO in its place must not hold up the start.
    std::string text;
    files::ReadOptions opt;
    // 1 MiB; a larger file is refused.
    opt.max_bytes = 1u << 20;
    (void)files::read_regular_file(cfg / "user-dirs.dirs", opt, text);
    std::istringstream in(text);
    std::string line;
    std::string prefix = std::string(key) + "=\"";
    while (std::getline(in, line)) {
      // The length test asks for a closing quote apart from the opening one. A line that is just
      // the prefix also ends in a quote, and its value length below would wrap around.
      if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
        continue;
      std::string v = line.substr(prefix.size(), line.size() - prefix.size() - 1);
      if (v.rfind("$HOME", 0) == 0) {
        if (h.empty()) break;
        v = h.string() + v.substr(5);
      }
      // In user-dirs.dirs a folder set to the home folder itself counts as switched off, so it is
      // not used. The first well-formed line for the key decides; a value refused here leads to
      // the fallback, not to later lines.
      if (!v.empty() && v.front() == '/' && fs::path(v) != h) return fs::path(v);
      break;
    }
  }
  if (h.empty()) return {};
  return h / fallback;
}

// A Pictures path that is not valid UTF-8 is passed over for the archive folder, as is a missing
// one.
fs::path library_root() {
  fs::path pictures = special_dir(Special::Pictures);
  if (!pictures.empty()) {
    if (utf8::valid(pictures.native())) return pictures / "Lumivane";
    log::target("screen_capture_lib::commands::archive")
        .warn("[archive] 사진 폴더 경로가 UTF-8이 아님: 보관함 폴더는 데이터 폴더 아래로");
  }
  return archive_dir();
}

std::vector<fs::path> program_folders() {
  std::vector<fs::path> out;
  // Without a base folder the program's folders lie in the private temporary folder, which
  // only this process can name: nothing to make or list for them.
  if (auto c = app_config_dir()) out.push_back(*c);
  if (!data_home().empty()) out.push_back(app_data_dir());
  // Either base is enough, since library_root() falls back from Pictures to the data folder.
  if (!special_dir(Special::Pictures).empty() || !data_home().empty()) out.push_back(library_root());
  if (fs::path c = cache_home(); !c.empty()) {
    out.push_back(c / "Lumivane");
    out.push_back(capture_cache_dir());
  }
  if (fs::path s = state_home(); !s.empty()) out.push_back(s / "Lumivane");
  return out;
}

fs::path executable() {
  std::error_code ec;
  // On Linux this link names the running program's file, however it was started.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// Returns the folder that contains "resources", not "resources" itself. For /opt/a/bin/x it tries
// /opt/a/bin, then /opt/a/share/lumivane, and settles for /opt/a/bin when neither has it.
fs::path resource_dir() {
  fs::path exe = executable();
  if (exe.empty()) return {};
  fs::path dir = exe.parent_path();
  std::error_code ec;
  if (fs::is_directory(dir / "resources", ec)) return dir;
  fs::path shared = dir.parent_path() / "share" / "lumivane";
  if (fs::is_directory(shared / "resources", ec)) return shared;
  return dir;
}

// log::init calls this while holding the log registry's mutex, so nothing here may log:
// log::target would wait for that same mutex.
bool ensure_dir(const fs::path& dir) {
  // A NUL would make every call below act on the text before it.
  if (dir.empty() || files::has_nul(dir.native())) return false;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The answer rests on what is there now, not on the creation error, so an existing folder counts
  // as success.
  return fs::is_directory(dir, ec);
}

bool ensure_private_dir(const fs::path& dir) {
  if (dir.empty() || files::has_nul(dir.native())) return false;
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // An existing entry is accepted for now; the checks below decide whether it may be used. Only
  // this last folder gets mode 0700, while missing parents get the default mode.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link to a folder fails the directory test
  // below.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  // A folder of ours with wider rights, such as 0755, is narrowed to 0700 rather than refused.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

// O_EXCL makes the call fail with EEXIST when the name exists, even as a dangling link, so the
// file is always new. The caller owns the descriptor; -1 means failure, with the reason in errno.
int create_private_file(const fs::path& file) {
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace lv::paths
