/*
 * Turns the settings file into a record at start and writes the record back whole for a commit.
 * Loading runs in stages: folder and file ownership, a size-limited read, UTF-8, decoding, then
 * the repair of values outside their limits. A stage that fails once the file was found ends in
 * the defaults with the file moved aside, while single bad fields only cause a copy.
 * commit_settings keeps the shared state and the file equal, and relies on save_settings reporting
 * an error only while the old file is still in place. Commits and saves have separate locks, taken
 * in that order.
 */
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
#include "settings/limits.h"

namespace lv::settings {

namespace fs = std::filesystem;

namespace {

auto& L() {
  static auto& l = log::target("screen_capture_lib::commands::settings");
  return l;
}

// Function-local, so it is ready at the first save whatever the order of static initialisation. It
// orders the threads of this process only.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

// A function given in `faults` has to set errno as write(2) does, because save_settings reads
// errno after a negative result.
long do_write(const StoreFaults& faults, int fd, const void* data, std::size_t size) {
  if (faults.write) return faults.write(fd, data, size);
  return static_cast<long>(::write(fd, data, size));
}

// The time in the name is exact to one second, so a second file within it gets "-1", the next
// "-2", and so on up to "-99". symlink_status looks at a link itself, so a dangling link also
// counts as a taken name.
fs::path bad_copy_name(const fs::path& file) {
  std::string base = file.string() + ".bad-" + format_local(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  fs::path target = base;
  for (int i = 1; fs::exists(fs::symlink_status(target)) && i < 100; ++i)
    target = base + "-" + std::to_string(i);
  return target;
}

void tell_kept(const fs::path& target) {
  std::cerr << "[settings] kept the file that did not load as " << target.string() << std::endl;
  L().warn("[settings] kept the file that did not load as {}", target.string());
}

// Takes the error number by value, since the output in between may change errno.
void tell_not_kept(const fs::path& file, int e) {
  std::cerr << "[settings] could not keep the file that did not load: " << std::strerror(e) << std::endl;
  L().warn("[settings] could not keep the file that did not load ({}): {}", file.string(), std::strerror(e));
}

// Moves a file that would not load out of the way of the next save.
fs::path keep_bad_file(const fs::path& file, const StoreFaults& faults) {
  // The empty path returned on failure is the sign that nothing was kept; may_write_over and
  // load_notice_text go by it.
  if (int e = faults.keep_error) {
    tell_not_kept(file, e);
    return {};
  }
  fs::path target = bad_copy_name(file);
  if (::rename(file.c_str(), target.c_str()) == 0) {
    tell_kept(target);
    return target;
  }
  tell_not_kept(file, errno);
  return {};
}

// Keeps a copy of a file whose other fields loaded: the file itself stays for the next start.
fs::path copy_bad_file(const fs::path& file, const std::string& text, const StoreFaults& faults) {
  if (int e = faults.keep_error) {
    tell_not_kept(file, e);
    return {};
  }
  // The copy is made from the text already read, so it holds the same bytes that were decoded.
  fs::path target = bad_copy_name(file);
  files::WriteOptions opt;
  opt.mode = 0600;
  opt.place = files::Place::NoReplace;
  if (int e = files::write_file_atomic(target, text.data(), text.size(), opt); e != 0) {
    tell_not_kept(file, e);
    return {};
  }
  tell_kept(target);
  return target;
}

}  // namespace

fs::path settings_file_path() {
  auto dir = paths::app_config_dir();
  if (!dir) return {};
  return *dir / "settings.json";
}

Settings load_settings(LoadReport* report, const StoreFaults& faults) {
  LoadReport local;
  LoadReport& out = report ? *report : local;
  // A report used for an earlier load must not carry its faults into this one.
  out = {};
  auto dir = paths::app_config_dir();
  if (!dir) {
    std::cerr << "[settings] settings_file_path: config_dir: no home folder — using defaults"
              << std::endl;
    return default_settings();
  }
  fs::path file = *dir / "settings.json";
  // Has to come before the next step, which deletes files in the folder. This return and the one
  // above leave the report blank, so worth_telling is false for them.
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
    // Asked apart from the read, so that a missing file, as on a first start, is told from one
    // that is there but unreadable; only the latter is set aside.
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
    if (exists) {
      out.all = true;
      out.kept = keep_bad_file(file, faults);
    }
    return default_settings();
  }
  if (!utf8::valid(text)) {
    std::cerr << "[settings] parse error invalid UTF-8 in " << file.string() << " — using defaults" << std::endl;
    out.all = true;
    out.kept = keep_bad_file(file, faults);
    return default_settings();
  }
  auto decoded = decode_settings_file(text);
  if (!decoded) {
    std::cerr << "[settings] parse error " << decoded.error() << " — using defaults" << std::endl;
    out.all = true;
    out.kept = keep_bad_file(file, faults);
    return default_settings();
  }
  Settings s = std::move(decoded->settings);
  out.reset = std::move(decoded->unread);
  for (const auto& f : out.reset)
    std::cerr << "[settings] " << f.field << ": " << f.text << " — using its default" << std::endl;
  // Fields that decoded but lie outside their limits join the unread ones in one list, so the copy
  // below and the user's notice cover both kinds.
  for (auto& f : repair_loaded(s)) {
    std::cerr << "[settings] " << f.text << " — using its default" << std::endl;
    out.reset.push_back(std::move(f));
  }
  if (!out.reset.empty()) {
    for (const auto& f : out.reset) L().warn("[settings] {}: {} — 기본값 사용", f.field, f.text);
    out.kept = copy_bad_file(file, text, faults);
  }
  std::cout << "[settings] loaded from " << file.string() << std::endl;
  return s;
}

namespace {
std::string not_kept_text(bool english) {
  return english ? "\nThe file is left as it was until a setting is changed: no copy of it could be kept."
                 : "\n파일의 사본을 보관할 수 없어, 설정을 바꿀 때까지 파일은 그대로 둡니다.";
}
}  // namespace

// Meant for a report that worth_telling accepts; without faults the list of names would be empty.
// `all` is looked at first, because no single field is listed in that case.
std::string load_notice_text(const LoadReport& report, bool english) {
  if (report.all) {
    std::string text = english ? "The settings file could not be read: every setting is back at its default."
                               : "설정 파일을 읽을 수 없어 모든 설정을 기본값으로 되돌렸습니다.";
    if (!report.kept.empty())
      text += english ? "\nThe file as it was is kept as " + report.kept.string() + "."
                      : "\n원래의 파일은 " + report.kept.string() + "(으)로 보관했습니다.";
    else
      text += not_kept_text(english);
    return text;
  }
  std::string names;
  for (const auto& f : report.reset) names += (names.empty() ? "" : ", ") + field_name(f.field, english);
  std::string text = english ? "Some settings could not be read and are back at their defaults: " + names + "."
                             : "일부 설정을 읽을 수 없어 기본값으로 되돌렸습니다: " + names + ".";
  if (!report.kept.empty())
    text += english ? "\nThe settings file as it was is kept as " + report.kept.string() + "."
                    : "\n원래의 설정 파일은 " + report.kept.string() + "(으)로 보관했습니다.";
  else
    text += not_kept_text(english);
  return text;
}

// The lock is held to the end, so two saves never interleave and the file holds the record of the
// save that got the lock last.
Status save_settings(const Settings& s, const StoreFaults& faults) {
  std::lock_guard<std::mutex> serial(save_mutex());
  auto dir = paths::app_config_dir();
  if (!dir) return err("config_dir: no home folder");
  fs::path file = *dir / "settings.json";
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (!ec && !fs::is_directory(*dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return err("create_dir_all: " + ec.message());
  if (auto ours = files::check_own_folder(*dir); !ours) return err("settings folder: " + ours.error());
  // Built before the temporary file exists, so a failure here leaves nothing to remove.
  const std::string content = to_indented_json(s);

  fs::path tmp = files::temp_path_for(file);
  // O_EXCL makes the open fail when the name is already there, so no existing file or link is
  // written through.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(std::string("write: ") + std::strerror(errno));
  // Takes errno by value before close and unlink can overwrite it. Valid only while fd is open.
  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return err(std::string("write: ") + std::strerror(e));
  };
  std::size_t done = 0;
  // A write may take less than asked: of 1000 bytes, a result of 600 leads to a second call for
  // 400 from offset 600.
  while (done < content.size()) {
    long n = do_write(faults, fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // A result of zero sets no errno and could repeat for ever, so it is reported as an I/O error.
    if (n == 0) return fail(EIO);
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  // Does not go through `fail`: the descriptor is given up even when close reports an error, and a
  // second close could hit one that another thread has just opened.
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
  // The new file is already in place, so trouble with the folder is no error; reporting one would
  // make commit_settings keep the old record beside the new file.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::success();
}

// The record is read under the lock, so of two commits at once the second starts from the first
// one's result and neither change is lost. `change` must not commit again itself, as the mutex is
// not recursive. If it throws, nothing is saved or stored.
Status commit_settings(SettingsState& state, const std::function<void(Settings&)>& change, Settings* committed) {
  static std::mutex commit_mutex;
  std::lock_guard<std::mutex> serial(commit_mutex);
  Settings next = state.settings.get();
  change(next);
  if (Status saved = save_settings(next); !saved) return saved;
  state.settings.set(next);
  // Moves the record out, so this has to come after the state was set.
  if (committed) *committed = std::move(next);
  return Status::success();
}

std::shared_ptr<SettingsState> install_settings_state(Settings s) {
  states().manage<SettingsState>(std::make_shared<SettingsState>(std::move(s)));
  commands::declare_state<SettingsState>("SettingsState");
  // Looked up again rather than returning the new object: after an earlier registration, callers
  // must share that first state.
  return states().try_get<SettingsState>();
}

}  // namespace lv::settings
