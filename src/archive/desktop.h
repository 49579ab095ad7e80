#pragma once
// What the library asks of the desktop (the trash for deletions and clean-ups, the clipboard
// and the shutter for copies), read from the program's context. The context is kept with the
// run's states when the library is given it, so the library's workers and filings reach it
// wherever they run.
#include "context/app_context.h"

namespace lv::archive {

struct LibraryDesktop {
  explicit LibraryDesktop(AppContext& c) : ctx(c) {}
  AppContext& ctx;
};

// Keeps `ctx` (which outlives the library) in its states for the library's use; the first
// one given stays.
void give_library_context(AppContext& ctx);
// The context given; stops the program when the library was never given one.
AppContext& library_context();
// Our own windows of the context given, or null while the library was never given one (the
// library's files written on their own have no window to tell).
std::shared_ptr<platform::WindowService> library_windows_if_given();

}  // namespace lv::archive
