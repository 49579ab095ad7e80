#pragma once
// What the application shell calls for the library at start, and the library window.
#include <functional>
#include <string>

namespace lv::archive {

// Opens the library database and registers ArchiveDb; false (logged) when it could not be
// opened, and the library stays off for this run.
// A damaged file, or a folder or link in its place, is set aside (kept) and a new database
// made. `opened_later` is what runs when the library opens only later, from reopen_library
// (the shell's text-recognition worker and start_library_background()); may be empty.
bool open_library(std::function<void()> opened_later);
// For the filing retries: opens the library when it is off (a full disk freed, the folder
// made writable) and starts its background work; true when it is open. Leaves .incoming
// alone: only the start puts back what a crash left there.
bool reopen_library();

// After open_library (and the text-recognition worker), in this order on the main thread:
//   reconcile_auto_cleaned();   (archive/cleanup.h)
//   spawn_thumb_backfill();
//   start_auto_clean();         (archive/cleanup.h)
// start_library_background() runs the three.
void start_library_background();

// The "thumb-backfill" thread: one pass that makes missing image thumbnails.
void spawn_thumb_backfill();
void run_thumb_backfill();

// The library window "archive_window" ("/?mode=archive"): brought forward when it exists,
// else built. Returns at once; the work runs as a task.
void open_archive_window();
// The work of open_archive_window, on the calling thread.
void open_archive_window_now();
// "Library" when the UI language is exactly "en", else "보관함".
std::string archive_window_title();

}  // namespace lv::archive
