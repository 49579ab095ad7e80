#include "settings/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include "commands/dispatch.h"
#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/state_registry.h"
#include "core/time_format.h"
#include "core/utf8.h"
#include "settings/decode.h"

namespace lv::settings {

namespace fs = std::filesystem;

namespace {

auto& L() {
  static auto& l = log::target("screen_capture_lib::commands::settings");
  return l;
}

std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

std::mutex hook_mutex;
std::function<long(int, const void*, std::size_t)> write_hook;

long do_write(int fd, const void* data, std::size_t size) {
  std::function<long(int, const void*, std::size_t)> hook;
  {
    std::lock_guard<std::mutex> l(hook_mutex);
    hook = write_hook;
  }
  if (hook) return hook(fd, data, size);
  return static_cast<long>(::write(fd, data, size));
}

// Moves a file that would not load out of the way of the next save.
void keep_bad_file(const fs::path& file) {
  std::string base = file.string() + ".bad-" + format_local(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  fs::path target = base;
  for (int i = 1; fs::exists(fs::symlink_status(target)) && i < 100; ++i)
    target = base + "-" + std::to_string(i);
  if (::rename(file.c_str(), target.c_str()) == 0) {
    std::cerr << "[settings] kept the file that did not load as " << target.string() << std::endl;
    L().warn("[settings] kept the file that did not load as {}", target.string());
  } else {
    int e = errno;
    std::cerr << "[settings] could not keep the file that did not load: " << std::strerror(e)
              << std::endl;
    L().warn("[settings] could not keep the file that did not load ({}): {}", file.string(),
             std::strerror(e));
  }
}

}  // namespace

fs::path settings_file_path() {
  auto dir = paths::app_config_dir();
  if (!dir) return {};
  return *dir / "settings.json";
}

Settings load_settings() {
  auto dir = paths::app_config_dir();
  if (!dir) {
    std::cerr << "[settings] settings_file_path: config_dir: no home folder — using defaults"
              << std::endl;
    return default_settings();
  }
  fs::path file = *dir / "settings.json";
  if (auto ours = files::check_own_folder(*dir); !ours) {
    std::cerr << "[settings] not using the settings folder: " << ours.error() << " — using defaults" << std::endl;
    return default_settings();
  }
  // Temporary files of saves that a crash interrupted.
  files::remove_stale_temps(*dir);
  std::string text;
  bool exists = false;
  bool read_ok = false;
  if (auto ours = files::check_own_file(file); !ours) {
    // Another user's file (or a link) is not ours to trust; it is moved aside like a bad one.
    std::cerr << "[settings] not reading " << ours.error() << std::endl;
    exists = true;
  } else {
    std::error_code ec;
    exists = fs::exists(fs::symlink_status(file, ec));
    // A regular file of sane size only: a FIFO or a device in its place is never read.
    files::ReadOptions opt;
    opt.max_bytes = kMaxSettingsFileBytes;
    auto e = files::read_regular_file(file, opt, text);
    read_ok = e.ok();
    if (!e && exists)
      std::cerr << "[settings] cannot read " << file.string() << ": " << e.error().text << std::endl;
  }
  if (!read_ok) {
    if (!exists) std::cout << "[settings] no existing file — using defaults" << std::endl;
    if (exists) keep_bad_file(file);
    return default_settings();
  }
  if (!utf8::valid(text)) {
    std::cerr << "[settings] parse error invalid UTF-8 in " << file.string() << " — using defaults" << std::endl;
    keep_bad_file(file);
    return default_settings();
  }
  auto decoded = decode_settings_json(text);
  if (!decoded) {
    std::cerr << "[settings] parse error " << decoded.error() << " — using defaults" << std::endl;
    keep_bad_file(file);
    return default_settings();
  }
  Settings s = std::move(*decoded);
  if (auto usable = check_save_folder(s.save_folder); !usable) {
    if (!s.save_folder.empty())
      std::cerr << "[settings] " << usable.error() << " — using the default folder" << std::endl;
    s.save_folder = default_save_folder();
  }
  if (s.gif_fps > 24) s.gif_fps = 24;
  if (s.gif_resolution > 75) s.gif_resolution = 75;
  std::cout << "[settings] loaded from " << file.string() << std::endl;
  return s;
}

Status save_settings(const Settings& s) {
  std::lock_guard<std::mutex> serial(save_mutex());
  auto dir = paths::app_config_dir();
  if (!dir) return err("config_dir: no home folder");
  fs::path file = *dir / "settings.json";
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (!ec && !fs::is_directory(*dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return err("create_dir_all: " + ec.message());
  if (auto ours = files::check_own_folder(*dir); !ours) return err("settings folder: " + ours.error());
  const std::string content = to_indented_json(s);

  fs::path tmp = files::temp_path_for(file);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(std::string("write: ") + std::strerror(errno));
  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return err(std::string("write: ") + std::strerror(e));
  };
  std::size_t done = 0;
  while (done < content.size()) {
    long n = do_write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) return fail(EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(std::string("write: ") + std::strerror(e));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(std::string("write: ") + std::strerror(e));
  }
  // The rename itself reaches the disk with the folder.
  int dfd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::success();
}

Status commit_settings(SettingsState& state, const std::function<void(Settings&)>& change, Settings* committed) {
  static std::mutex commit_mutex;
  std::lock_guard<std::mutex> serial(commit_mutex);
  Settings next = state.settings.get();
  change(next);
  if (Status saved = save_settings(next); !saved) return saved;
  state.settings.set(next);
  if (committed) *committed = std::move(next);
  return Status::success();
}

std::shared_ptr<SettingsState> install_settings_state(Settings s) {
  states().manage<SettingsState>(std::make_shared<SettingsState>(std::move(s)));
  commands::declare_state<SettingsState>("SettingsState");
  return states().try_get<SettingsState>();
}

namespace testing {
void set_write_hook(std::function<long(int, const void*, std::size_t)> hook) {
  std::lock_guard<std::mutex> l(hook_mutex);
  write_hook = std::move(hook);
}
}  // namespace testing

}  // namespace lv::settings
