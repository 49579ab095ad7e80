/*
 * Turns an internal failure into a record in panic.log, an application log line and a report on
 * standard error. Both panic() and the terminate handler go through record(); after it the process
 * ends with code 101, or panic() throws PanicUnwind when off the main thread. set_main_thread()
 * has to run first, because until then no thread counts as the main one and panic() throws
 * everywhere.
 */
#include "core/panic.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/log.h"
#include "core/paths.h"
#include "core/time_format.h"
#include "diagnostics/stack_trace.h"

namespace lv {

namespace {
std::atomic<std::thread::id> g_main_thread{};
std::atomic<bool> g_main_set{false};
}  // namespace

void set_main_thread() {
  // The id is stored before the flag, so a thread that sees the flag set also sees the id.
  g_main_thread.store(std::this_thread::get_id());
  g_main_set.store(true);
}

bool is_main_thread() {
  return g_main_set.load() && g_main_thread.load() == std::this_thread::get_id();
}

// _exit skips exit handlers and stdio's own flushing, so the logs and both streams are flushed by
// hand first.
void exit_now(int code) {
  log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// Logging can itself throw, for example when memory runs out; in a noexcept function that would
// end the process, so it is swallowed.
void log_escaped_exception(std::string_view what, std::string_view detail) noexcept {
  try {
    log::target("Lumivane").error("[{}] uncaught exception: {}", what, detail);
  } catch (...) {
  }
}

namespace panic_hook {

std::string location_text(const std::source_location& loc) {
  return std::string(loc.file_name()) + ":" + std::to_string(loc.line()) + ":" +
         std::to_string(loc.column());
}

std::string format_record(std::string_view time_text, std::string_view location,
                          std::string_view message, std::string_view backtrace,
                          std::string_view raw_frames) {
  std::string r;
  // The 64 spare bytes cover the 39 bytes of fixed text, so the appends need no second allocation.
  r.reserve(time_text.size() + location.size() + message.size() + backtrace.size() +
            raw_frames.size() + 64);
  r.append(time_text).append(" PANIC at ").append(location).append(": ").append(message);
  r.append("\n").append(backtrace).append("\nraw frames (module+rva):\n").append(raw_frames);
  return r;
}

namespace {

void append_record(const std::string& record) {
  auto dir = paths::logs_dir();
  if (dir.empty()) return;
  paths::ensure_dir(dir);
  auto file = dir / "panic.log";
  // O_APPEND keeps earlier records, and O_NOFOLLOW refuses a symbolic link in place of the file.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* p = record.data();
  std::size_t left = record.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

// The two try blocks are separate so that a failed stack trace or file write still leaves the log
// line, and a failure there still leaves the report on standard error.
void record(std::string_view location, std::string_view message) {
  try {
    std::string raw = diagnostics::capture_stack_trace();
    std::string bt = diagnostics::symbolized_backtrace();
    append_record(format_record(local_timestamp_ms(), location, message, bt, raw));
  } catch (...) {
  }
  try {
    log::target("Lumivane").error("PANIC at {}: {}", location, message);
    log::flush();
  } catch (...) {
  }
  // The default report, last.
  std::fprintf(stderr, "thread panicked at %.*s:\n%.*s\n", static_cast<int>(location.size()),
               location.data(), static_cast<int>(message.size()), message.data());
}

void install() {
  std::set_terminate([] {
    std::string msg = "(non-string panic payload)";
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const PanicUnwind&) {
        // panic() writes its record before it throws, so recording here would repeat it.
        exit_now(101);  // already recorded
      } catch (const std::exception& ex) {
        msg = ex.what();
      } catch (...) {
      }
    } else {
      // Reached for instance when a std::thread is destroyed while still joinable.
      msg = "terminate called without an active exception";
    }
    record("(unknown location)", msg);
    exit_now(101);
  });
}

}  // namespace panic_hook

void panic(std::string message, std::source_location loc) {
  // Recorded before the throw, while the stack still holds the frames that led here.
  panic_hook::record(panic_hook::location_text(loc), message);
  if (is_main_thread()) exit_now(101);
  throw PanicUnwind{std::move(message)};
}

}  // namespace lv
