#pragma once
// Filing a capture: the library copy under a unique time-stamped name, the JPEG thumbnail,
// the row and the "capture-indexed" event.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "archive/db.h"
#include "archive/new_entry.h"
#include "archive/thumbnails.h"
#include "imaging/image.h"

namespace lv::archive {


// How the first try of a filing went: filed; waiting for the library with its copy in the
// library's folder, or only in memory (its copy could not be written: lost at quit unless
// the library takes it before); or not filed at all (refused, the reason logged).
enum class FirstTry {
  Filed,
  Waiting,
  WaitingInMemory,
  NotFiled
};
// Who tells the user that a capture waits: the library (its notice, once until it files
// again) or the caller (the capture's own toast says it).
enum class Notice {
  ByLibrary,
  ByCaller
};

// Files a capture. Failures are logged, never thrown, and whatever the capture already
// produced stays as it is; a capture that cannot be filed yet waits and is tried again.
FirstTry index_capture(const std::string& uuid, CaptureSource source, CaptureMeta meta,
                       std::optional<ThumbFrame> frame = std::nullopt, Notice notice = Notice::ByLibrary);
inline FirstTry index_capture(NewEntry e, Notice notice = Notice::ByLibrary) {
  return index_capture(e.uuid, std::move(e.source), std::move(e.meta), std::move(e.thumb), notice);
}

// "Lumivane-YYYYMMDD-HHMMSS.ext" in `folder`, numbered -001..-999 when taken, then
// -<created_at ms>. Only checks; see reserve_archive_file for the race-free form.
fs::path unique_archive_path(const fs::path& folder, std::int64_t created_at_ms,
                             const std::string& ext);
// Library copies are written to <archive root>/.incoming/<uuid>.part first and get their
// name only after their row is committed, so a crash never leaves a library file without
// its row. Run at start (open_library does): finishes copies whose row committed and
// removes the rest. Returns the number of files put in place.
std::size_t recover_incoming(ArchiveDb& db);
fs::path incoming_dir();

}  // namespace lv::archive
