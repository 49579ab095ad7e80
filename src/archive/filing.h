#pragma once
// Captures whose row could not be written yet: their library copy stays, they are filed
// again until the database takes them, and at start every library file without a row is
// filed with what can be read from it. The user is told once while the library cannot file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/db.h"

namespace lv::archive {

// Tries every waiting filing once; returns how many were filed. Reopens the library first
// when it is off.
std::size_t retry_pending_filings();
std::size_t pending_filing_count();
// The library files of the filings not finished yet, waiting or under way (the start scan
// leaves them alone), in their lexically normal form.
std::vector<fs::path> pending_filing_paths();
bool filing_holds(const fs::path& file);
// The background thread that retries waiting filings is started with the first one, unless
// the options given with the library's context switch it off (archive/desktop.h).
void clear_pending_filings_for_test();

// What the start scan reads from a library file without a row.
struct FoundFile {
  std::string media_type;  // "image", "video", "gif"
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> file_size;
  std::uint32_t width = 0, height = 0;
  std::optional<std::uint64_t> duration_ms;
};
// Kind from the folder, time from the library's own file name (else the file's time), size,
// the picture's size and, for GIFs and MP4s, the duration where their headers give it.
std::optional<FoundFile> read_found_file(const fs::path& file, const std::string& media_type);
// Files every file in the library's own folders (Images, Videos, GIFs by month) that no row
// names and no waiting filing holds. Returns how many were filed.
std::size_t file_unfiled_library_files(ArchiveDb& db);

// At start, after opening: a broken full-text index is made anew from the rows, a damaged
// database file is moved aside and replaced (see recover_damaged_database).
void check_library_health(ArchiveDb& db);
// Whether the full-text indexes fail, or cannot find what the newest row holds.
bool search_index_broken(sql::Connection& c);
// Moves the damaged file aside (kept) and puts a new, empty database in its place; the
// library's files fill it again (file_unfiled_library_files). The old connections stay
// when a new file cannot be made.
Status recover_damaged_database(ArchiveDb& db);

// Tells the user, once until the library files again, that captures wait to be filed: with
// their file on disk ("library_pending"), or only in memory ("library_unsaved").
void tell_library_cannot_file(const std::string& path, bool on_disk = true);
void library_files_again();
// Tells the user that the damaged database was set aside under `aside` and a new one made.
void tell_library_rebuilt(const std::string& aside);
// Tells the user that the damaged database was set aside under `aside` but no new one could
// be made: the library cannot file for now (counts as the once of tell_library_cannot_file).
void tell_library_off(const std::string& aside);

// MP4 duration (movie header) and picture size (first track header with one), reading only
// the boxes' headers and those two boxes.
struct Mp4Info {
  std::optional<std::uint64_t> duration_ms;
  std::uint32_t width = 0, height = 0;
};
Mp4Info read_mp4_info(const fs::path& file);

}  // namespace lv::archive
