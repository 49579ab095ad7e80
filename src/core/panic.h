#pragma once
// Internal errors. panic() records the failure in "panic.log" and the application log,
// then unwinds the current thread (worker wrappers catch PanicUnwind and end that unit
// of work). On the main thread the process ends after the record.
#include <source_location>
#include <string>
#include <string_view>

namespace lv {

// Thrown by panic() off the main thread. Only thread and callback wrappers catch it.
struct PanicUnwind {
  std::string message;
};

[[noreturn]] void panic(std::string message,
                        std::source_location loc = std::source_location::current());

namespace panic_hook {

// The location text "file:line:column".
std::string location_text(const std::source_location& loc);

// One complete record as it is appended to "panic.log".
std::string format_record(std::string_view time_text, std::string_view location,
                          std::string_view message, std::string_view backtrace,
                          std::string_view raw_frames);

// Builds the record for the calling thread and appends it to logs_dir()/panic.log,
// then writes the error log line and the default report on standard error.
// Never fails: file-system errors lose the record only.
void record(std::string_view location, std::string_view message);

// Installs std::set_terminate so anything uncaught is recorded before the process ends.
void install();

}  // namespace panic_hook

// Marks the calling thread as the main thread (the one that runs the event loop).
void set_main_thread();
bool is_main_thread();

// Flushes every log, then ends the process at once: no static destructors race live threads.
[[noreturn]] void exit_now(int code);

// Runs fn, catching everything: for thread bodies and C callback trampolines, so that no
// exception crosses a C frame. Returns false when fn did not complete. `what` names the
// unit of work in the log line.
template <class F>
bool run_guarded(std::string_view what, F&& fn) noexcept;

void log_escaped_exception(std::string_view what, std::string_view detail) noexcept;

}  // namespace lv

#include <exception>
namespace lv {
template <class F>
bool run_guarded(std::string_view what, F&& fn) noexcept {
  try {
    fn();
    return true;
  } catch (const PanicUnwind&) {
    // Already recorded by panic().
  } catch (const std::exception& e) {
    log_escaped_exception(what, e.what());
  } catch (...) {
    log_escaped_exception(what, "(unknown exception)");
  }
  return false;
}
}  // namespace lv
