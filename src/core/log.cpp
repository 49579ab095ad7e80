/*
 * Builds one set of shared sinks, a size-limited file and standard output, and gives it to a named
 * logger per module. target() creates loggers on demand from the current sinks, and init()
 * replaces the sinks and rewires the loggers already handed out. One registry mutex guards the
 * sink list, the logger map and the flush hooks, while each sink has a mutex of its own for
 * writing. Where init() has not run, the first target() call sets up standard output alone.
 */
#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <string>
#include <vector>

#include "core/paths.h"

namespace lv::log {

namespace {

// Level names in upper case ("INFO", "WARN", "ERROR").
class UpperLevel final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARN"; break;
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::critical: name = "CRITICAL"; break;
      default: name = "OFF"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones custom flags along with the pattern formatter that holds them, so each copy
  // needs its own instance.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevel>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  // The flag is added before set_pattern, because set_pattern compiles the text and must already
  // know what %* stands for. A warning from "x" comes out as [date][time][WARN][x] message.
  f->add_flag<UpperLevel>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%*][%n] %v");
  return f;
}

// Keep-one rotation: when the next chunk would take a non-empty file past the limit, the
// file is deleted and begun afresh. No older file is kept.
class KeepOneFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  KeepOneFileSink(std::filesystem::path file, std::uint64_t limit)
      : path_(std::move(file)), limit_(limit) {
    open(false);
    // A file left at or over the limit by an earlier run is begun afresh at once.
    if (size_ >= limit_) open(true);
  }
  ~KeepOneFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    // With a limit of 5,000,000 and 4,999,900 bytes in the file, a 200-byte line starts a new
    // file, while a 100-byte line still fits. The size_ > 0 test lets a line longer than the limit
    // go whole into an empty file.
    if (size_ > 0 && size_ + buf.size() > limit_) open(true);
    if (fd_ < 0) return;
    const char* p = buf.data();
    std::size_t left = buf.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      // An error drops the rest of this line; size_ has counted only the bytes really written.
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
      size_ += static_cast<std::uint64_t>(n);
    }
  }
  void flush_() override {
    if (fd_ >= 0) ::fdatasync(fd_);
  }

 private:
  // The size is read back from the opened file, so text kept from an earlier run counts towards
  // the limit. O_NOFOLLOW makes the open fail when the path is a symbolic link; fd_ is then
  // negative and sink_it_ drops its messages.
  void open(bool afresh) {
    if (fd_ >= 0) ::close(fd_);
    if (afresh) ::unlink(path_.c_str());
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    size_ = 0;
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }

  std::filesystem::path path_;
  std::uint64_t limit_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct Registry {
  std::mutex m;
  std::vector<spdlog::sink_ptr> sinks;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  bool initialised = false;
  std::vector<std::function<void()>> flush_hooks;
};

Registry& reg() {
  static Registry* r = new Registry();  // outlives every thread; exit is _exit
  return *r;
}

// The caller must hold r.m. After init() this does nothing, even when init() left no sinks.
void ensure_default_locked(Registry& r) {
  if (r.initialised) return;
  r.initialised = true;
  auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  out->set_formatter(make_formatter());
  r.sinks = {out};
}

}  // namespace

spdlog::sink_ptr make_keep_one_file_sink(const std::filesystem::path& file,
                                         std::uint64_t limit) {
  auto s = std::make_shared<KeepOneFileSink>(file, limit);
  s->set_formatter(make_formatter());
  return s;
}

void init(const std::filesystem::path& dir, bool to_stdout, std::uint64_t file_limit) {
  auto& r = reg();
  std::lock_guard<std::mutex> l(r.m);
  r.initialised = true;
  r.sinks.clear();
  if (!dir.empty() && paths::ensure_dir(dir))
    r.sinks.push_back(make_keep_one_file_sink(dir / "Lumivane.log", file_limit));
  if (to_stdout) {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_formatter(make_formatter());
    r.sinks.push_back(out);
  }
  // Loggers hold their own copies of the sink pointers, so each is given the new list; references
  // that callers keep then write to the new sinks.
  for (auto& [name, lg] : r.loggers) lg->sinks() = r.sinks;
}

// The returned reference stays valid because loggers are never erased from the map and the
// registry is never destroyed.
spdlog::logger& target(std::string_view name) {
  auto& r = reg();
  std::lock_guard<std::mutex> l(r.m);
  ensure_default_locked(r);
  auto it = r.loggers.find(name);
  if (it != r.loggers.end()) return *it->second;
  auto lg = std::make_shared<spdlog::logger>(std::string(name), r.sinks.begin(), r.sinks.end());
  lg->set_level(spdlog::level::info);
  // A warning or worse reaches flush_() at once, which for the file means an fdatasync; info lines
  // do not wait for the disk.
  lg->flush_on(spdlog::level::warn);
  auto [pos, _] = r.loggers.emplace(std::string(name), std::move(lg));
  return *pos->second;
}

void on_flush(std::function<void()> hook) {
  auto& r = reg();
  std::lock_guard<std::mutex> l(r.m);
  r.flush_hooks.push_back(std::move(hook));
}

// The hooks are copied under the lock and run after it is released, since target() takes the same
// mutex. Exceptions are swallowed one by one, so a failing sink or hook does not keep the others
// from running.
void flush() {
  auto& r = reg();
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard<std::mutex> l(r.m);
    hooks = r.flush_hooks;
    for (auto& s : r.sinks) {
      try {
        s->flush();
      } catch (...) {
      }
    }
  }
  // Outside the lock: a hook may wait for a writer that logs.
  for (auto& h : hooks) {
    try {
      h();
    } catch (...) {
    }
  }
}

}  // namespace lv::log
