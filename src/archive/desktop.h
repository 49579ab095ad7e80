#pragma once
// What the library asks of the desktop (the trash for deletions and clean-ups, the clipboard
// and the shutter for copies), read from the program's context. The context is kept with the
// run's states when the library is given it, so the library's workers and filings reach it
// wherever they run.
#include <mutex>

#include "archive/hooks.h"
#include "context/app_context.h"

namespace lv::archive {

// How the library runs, chosen when it is given its context. Tests switch the background
// thread that retries waiting filings off and call retry_pending_filings themselves.
struct LibraryOptions {
  bool filing_retry_worker = true;
};

class LibraryDesktop {
 public:
  LibraryDesktop(AppContext& c, Hooks h, LibraryOptions o) : ctx(c), options(o), hooks_(std::move(h)) {}
  AppContext& ctx;
  const LibraryOptions options;

  Hooks hooks() const {
    std::lock_guard<std::mutex> l(m_);
    return hooks_;
  }
  // A test's fakes in place of those it gave.
  void replace_hooks_for_test(Hooks h) {
    std::lock_guard<std::mutex> l(m_);
    hooks_ = std::move(h);
  }

 private:
  mutable std::mutex m_;
  Hooks hooks_;
};

// Keeps `ctx` (which outlives the library) and the neighbours' `hooks` in its states for the
// library's use; the first one given stays.
void give_library_context(AppContext& ctx, Hooks hooks, LibraryOptions options = {});
// Whether waiting filings get their background retry thread (yes while none was given).
bool filing_retry_worker_on();
// The context given; stops the program when the library was never given one.
AppContext& library_context();
// Our own windows of the context given, or null while the library was never given one (the
// library's files written on their own have no window to tell).
std::shared_ptr<platform::WindowService> library_windows_if_given();

}  // namespace lv::archive
