#pragma once
// Library entries as the page receives them, and the small read operations of the library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/db.h"

namespace lv::archive {

inline constexpr const char* kCaptureRowColumns =
    "uuid, media_type, created_at, archive_path, thumb_path, export_path, width, height, "
    "capture_kind, source_app, source_title, duration_ms, has_audio, pinned, memo, file_size";

struct CaptureRow {
  std::string uuid;
  std::string media_type;
  std::int64_t created_at = 0;
  std::string archive_path;
  std::optional<std::string> thumb_path;
  std::optional<std::string> export_path;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::string> capture_kind;
  std::optional<std::string> source_app;
  std::optional<std::string> source_title;
  std::optional<std::int64_t> duration_ms;
  std::optional<bool> has_audio;
  bool pinned = false;
  std::optional<std::string> memo;
  std::optional<std::int64_t> file_size;
  bool file_missing = false;  // from the disk at the moment of reading
};

struct EditorSourceRow {
  std::string archive_path;
  std::optional<std::string> capture_kind;
  std::optional<double> scale_factor;
  std::optional<std::string> source_app;
  std::optional<std::string> source_title;
};

struct CleanupScanRow {
  std::string uuid;
  std::int64_t created_at = 0;
  std::string archive_path;
  std::optional<std::int64_t> file_size;
  bool pinned = false;
};

struct AutoCleanedRow {
  std::string uuid;
  std::string archive_path;
  std::optional<std::string> thumb_path;
  std::int64_t deleted_at = 0;
};

// Logs a row that was skipped because a value did not have its column's type.
void skip_bad_row(const sql::SqlError& e);

// True when the file system can give the metadata of `path` (following links).
bool path_exists(const std::string& path);

// Whether files exist, for many paths in few folders, as stat() on the whole path answers:
// each folder is opened once and its files are looked up relative to it, and a folder asked
// about often is read once. A probe answers for one moment (one listing): what it read of a
// folder is not read again.
class FileProbe {
 public:
  FileProbe() = default;
  FileProbe(const FileProbe&) = delete;
  FileProbe& operator=(const FileProbe&) = delete;
  ~FileProbe();
  bool exists(const std::string& path);
  // exists() of each path.
  std::vector<bool> exists_all(const std::vector<std::string>& paths);

 private:
  static constexpr std::size_t kMaxDirs = 256;
  static constexpr std::size_t kReadFolderAt = 16;  // paths asked about in one folder
  static constexpr std::size_t kFolderBudget = 32;  // entries it may hold per path asked about
  struct Folder {
    int fd = -1;  // -1 when it cannot be opened
    std::optional<std::unordered_map<std::string, bool>> names;  // name → the entry settles it
  };
  Folder* folder(const std::string& dir);  // nothing when it cannot be opened or kept
  std::unordered_map<std::string, Folder> dirs_;
};

// One row of a statement selecting kCaptureRowColumns, file_missing left false. Throws
// sql::SqlError.
CaptureRow map_capture_row(const sql::Statement& st);
void serialize_capture_row(const CaptureRow& row, std::string& out);
// Every row the statement still has, with file_missing answered, as a JSON array (about
// `expected_rows` of them). A row whose values do not have their column's type is skipped and
// logged: one bad row never empties a listing.
std::string capture_rows_json(sql::Statement& st, std::size_t expected_rows);

// Command `recent_captures` { limit: u32 } → JSON array of the newest active entries.
Result<std::string> recent_captures(std::uint32_t limit);

// (archive_path, media_type) of an active entry; "not found: ..." when there is none.
Result<std::pair<std::string, std::string>> lookup_capture_file(const std::string& uuid);
std::optional<std::int64_t> lookup_capture_duration(const std::string& uuid);

inline constexpr const char* kEditorSourceSql =
    "SELECT archive_path, capture_kind, scale_factor, source_app, source_title FROM captures "
    "WHERE uuid = ?1 AND deleted_at IS NULL AND media_type = 'image'";
// Steps a statement prepared from kEditorSourceSql (throws sql::SqlError).
EditorSourceRow query_editor_source_row(sql::Statement& st, const std::string& uuid);

// The live image entry the editor reopens; "not found: " and the database layer's text
// when there is none (or the query fails).
Result<EditorSourceRow> editor_source(const std::string& uuid);

// Every row of the respective scans (throw sql::SqlError).
std::vector<CleanupScanRow> map_cleanup_scan_row(sql::Statement& st);
std::vector<AutoCleanedRow> map_auto_cleaned_row(sql::Statement& st);

}  // namespace lv::archive
