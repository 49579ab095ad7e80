/*
 * Opens the library's SQLite file, brings its schema up to date and repairs or sets aside what is
 * damaged. open_archive_db_at checks the folder and file, configures a writing connection and runs
 * migrate, which walks kSteps by the version stored in the file; attach_readers then adds two
 * read-only connections, so it must come after. The error classifiers tell a broken file, which
 * move_damaged_aside renames, from a broken search index, which rebuild_search_indexes makes again
 * from the rows. The remaining functions derive folders, file names and time texts that rows and
 * files share.
 */
#include "archive/db.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "archive/desktop.h"
#include "archive/log.h"
#include "commands/json_write.h"
#include "core/files.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/paths.h"
#include "core/state_registry.h"
#include "platform/windows.h"

namespace lv::archive {

namespace {

// The memo and deleted_by columns come in later steps. The partial indexes leave out rows with
// deleted_at set, so a query must state deleted_at IS NULL itself for SQLite to use them.
const char* kSchemaV1 = R"SQL(
CREATE TABLE IF NOT EXISTS captures (
  id            INTEGER PRIMARY KEY AUTOINCREMENT,
  uuid          TEXT NOT NULL UNIQUE,
  media_type    TEXT NOT NULL,
  created_at    INTEGER NOT NULL,
  archive_path  TEXT NOT NULL,
  thumb_path    TEXT,
  export_path   TEXT,
  file_size     INTEGER,
  file_missing  INTEGER NOT NULL DEFAULT 0,
  width         INTEGER NOT NULL,
  height        INTEGER NOT NULL,
  scale_factor  REAL,
  capture_kind  TEXT,
  source_app    TEXT,
  source_title  TEXT,
  duration_ms   INTEGER,
  has_audio     INTEGER,
  pinned        INTEGER NOT NULL DEFAULT 0,
  ocr_text      TEXT,
  ocr_status    TEXT NOT NULL DEFAULT 'pending',
  deleted_at    INTEGER
);
CREATE INDEX IF NOT EXISTS idx_captures_created ON captures(created_at DESC) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_captures_type    ON captures(media_type)      WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_captures_app     ON captures(source_app)      WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_captures_pinned  ON captures(id)              WHERE pinned = 1 AND deleted_at IS NULL;
CREATE TABLE IF NOT EXISTS tags (
  id    INTEGER PRIMARY KEY AUTOINCREMENT,
  name  TEXT NOT NULL UNIQUE,
  kind  TEXT NOT NULL DEFAULT 'manual'
);
CREATE TABLE IF NOT EXISTS capture_tags (
  capture_id INTEGER NOT NULL REFERENCES captures(id) ON DELETE CASCADE,
  tag_id     INTEGER NOT NULL REFERENCES tags(id)     ON DELETE CASCADE,
  PRIMARY KEY (capture_id, tag_id)
);
)SQL";

// The index keeps no copy of the text, only a reference to captures by id. Removing an entry
// therefore means handing FTS5 the exact old values, which is why the triggers write a 'delete'
// row before the new one; wrong old values would leave the index inconsistent. Updates of other
// columns, such as pinned, do not fire it. It reads memo, so step 2 must have run. The closing
// 'rebuild' indexes rows that existed before.
const char* kSchemaV3 = R"SQL(
CREATE VIRTUAL TABLE IF NOT EXISTS captures_fts USING fts5(
  source_title, source_app, memo, ocr_text,
  content='captures', content_rowid='id',
  tokenize='trigram'
);
CREATE TRIGGER IF NOT EXISTS captures_fts_ai AFTER INSERT ON captures BEGIN
  INSERT INTO captures_fts(rowid, source_title, source_app, memo, ocr_text)
  VALUES (new.id, new.source_title, new.source_app, new.memo, new.ocr_text);
END;
CREATE TRIGGER IF NOT EXISTS captures_fts_ad AFTER DELETE ON captures BEGIN
  INSERT INTO captures_fts(captures_fts, rowid, source_title, source_app, memo, ocr_text)
  VALUES ('delete', old.id, old.source_title, old.source_app, old.memo, old.ocr_text);
END;
CREATE TRIGGER IF NOT EXISTS captures_fts_au
  AFTER UPDATE OF source_title, source_app, memo, ocr_text ON captures BEGIN
  INSERT INTO captures_fts(captures_fts, rowid, source_title, source_app, memo, ocr_text)
  VALUES ('delete', old.id, old.source_title, old.source_app, old.memo, old.ocr_text);
  INSERT INTO captures_fts(rowid, source_title, source_app, memo, ocr_text)
  VALUES (new.id, new.source_title, new.source_app, new.memo, new.ocr_text);
END;
INSERT INTO captures_fts(captures_fts) VALUES('rebuild');
)SQL";

// The export path is searched too; its own trigram index lets a search of three or more
// characters answer every searched column from an index instead of reading every row.
const char* kSchemaV5 = R"SQL(
CREATE VIRTUAL TABLE IF NOT EXISTS captures_path_fts USING fts5(
  export_path,
  content='captures', content_rowid='id',
  tokenize='trigram'
);
CREATE TRIGGER IF NOT EXISTS captures_path_fts_ai AFTER INSERT ON captures BEGIN
  INSERT INTO captures_path_fts(rowid, export_path) VALUES (new.id, new.export_path);
END;
CREATE TRIGGER IF NOT EXISTS captures_path_fts_ad AFTER DELETE ON captures BEGIN
  INSERT INTO captures_path_fts(captures_path_fts, rowid, export_path)
  VALUES ('delete', old.id, old.export_path);
END;
CREATE TRIGGER IF NOT EXISTS captures_path_fts_au AFTER UPDATE OF export_path ON captures BEGIN
  INSERT INTO captures_path_fts(captures_path_fts, rowid, export_path)
  VALUES ('delete', old.id, old.export_path);
  INSERT INTO captures_path_fts(rowid, export_path) VALUES (new.id, new.export_path);
END;
INSERT INTO captures_path_fts(captures_path_fts) VALUES('rebuild');
)SQL";

// Filing a capture and the start scan look a row up by its file: without an index each
// look-up read the whole table under the writer's lock. An index alone, so a database at
// this version stays readable and writable by the builds before it.
const char* kSchemaV6 = R"SQL(
CREATE INDEX IF NOT EXISTS idx_captures_archive_path ON captures(archive_path);
)SQL";

// The table name is pasted into the SQL text, so pass fixed names only. An unknown table yields no
// rows and so false.
bool has_column(sql::Connection& c, const char* table, const char* column) {
  sql::Statement st(c, std::string("SELECT name FROM pragma_table_info('") + table + "')");
  while (st.step())
    if (st.get_text(0) == column) return true;
  return false;
}

// One migration. `change` runs inside a transaction that migrate opens, so it must not begin or
// commit one itself; error_prefix goes before the SQLite text when it throws.
struct Step {
  std::int64_t runs_at_or_below;
  const char* error_prefix;
  const char* log_line;
  void (*change)(sql::Connection&);
};

void step1(sql::Connection& c) { c.exec(kSchemaV1); }
void step2(sql::Connection& c) {
  // A file left by an interrupted older migration may have the column already.
  if (!has_column(c, "captures", "memo")) c.exec("ALTER TABLE captures ADD COLUMN memo TEXT;");
}
void step3(sql::Connection& c) { c.exec(kSchemaV3); }
void step4(sql::Connection& c) {
  // SQLite has no IF NOT EXISTS for ADD COLUMN, and a second ADD would fail, so the column is
  // looked up first.
  if (!has_column(c, "captures", "deleted_by"))
    c.exec("ALTER TABLE captures ADD COLUMN deleted_by TEXT;");
}
void step5(sql::Connection& c) { c.exec(kSchemaV5); }
void step6(sql::Connection& c) { c.exec(kSchemaV6); }

// Position matters: entry i runs at version i and leaves version i + 1. A new step goes at the
// end, with the next runs_at_or_below, and kSchemaVersion must rise with it, since migrate stops
// at that count.
const Step kSteps[] = {
    {0, "schema v1: ", "[archive] DB 스키마 v1 생성", step1},
    {1, "schema v2 memo: ", "[archive] DB 스키마 v2: memo 컬럼 추가", step2},
    {2, "schema v3 fts: ", "[archive] DB 스키마 v3: FTS5(captures_fts) + 트리거 생성·기존 행 색인",
     step3},
    {3, "schema v4 deleted_by: ", "[archive] DB 스키마 v4: deleted_by 컬럼 추가(자동 삭제 기록)",
     step4},
    {4, "schema v5 path fts: ", "[archive] DB 스키마 v5: FTS5(captures_path_fts) + 트리거 생성·기존 행 색인",
     step5},
    {5, "schema v6 archive_path index: ", "[archive] DB 스키마 v6: archive_path 색인 생성", step6},
};

}  // namespace

// ---- folders -------------------------------------------------------------------------

fs::path archive_db_path() {
  // The warning is logged once per run, although the path is asked for repeatedly; the path is
  // still returned.
  if (lv::paths::data_home().empty()) {
    static std::once_flag warned;
    std::call_once(warned, [] {
      L().warn("[archive] 데이터 폴더를 알 수 없음: 보관함을 임시 개인 폴더에 둡니다(영구 보관 아님)");
    });
  }
  return lv::paths::db_dir() / "index.db";
}

std::string format_local_ms(std::int64_t ms, const char* format) {
  std::int64_t secs = ms / 1000;
  // Division rounds toward zero, so times before 1970 need a step down: -1 ms gives 0 with
  // remainder -1, and becomes second -1, not second 0.
  if (ms % 1000 < 0) --secs;
  time_t t = 0;
  if (secs >= std::numeric_limits<time_t>::min() && secs <= std::numeric_limits<time_t>::max())
    t = static_cast<time_t>(secs);
  struct tm tm {};
  // Fails when the year does not fit struct tm; the epoch is used instead.
  if (!localtime_r(&t, &tm)) {
    t = 0;
    localtime_r(&t, &tm);
  }
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  // strftime gives 0 when the text does not fit the buffer, and the buffer is then undefined. The
  // epoch is tried once more; if that gives 0 too, the result is an empty string.
  if (n == 0) {
    t = 0;
    localtime_r(&t, &tm);
    n = std::strftime(buf, sizeof buf, format, &tm);
  }
  return std::string(buf, n);
}

fs::path archive_month_dir(const std::string& media_type, std::int64_t created_at_ms) {
  // Any type other than "gif" and "video" is filed under Images. A "gif" made in March 2024 local
  // time goes to GIFs/2024-03.
  const char* sub = media_type == "gif" ? "GIFs" : (media_type == "video" ? "Videos" : "Images");
  // In its normal form: the rows name the files by this text.
  return (output::library_root() / sub / format_local_ms(created_at_ms, "%Y-%m")).lexically_normal();
}

fs::path thumbnails_dir() { return lv::paths::thumbnails_dir(); }

std::vector<fs::path> library_file_dirs() {
  fs::path root = output::library_root();
  return {root / "Images", root / "Videos", root / "GIFs", thumbnails_dir()};
}

// The uuid goes into the file name unaltered, so it should be one that passes safe_uuid.
fs::path thumbnail_path_for(const std::string& uuid) { return thumbnails_dir() / (uuid + ".jpg"); }

std::int64_t now_epoch_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A clock set before 1970 counts as 0, so time stamps are never negative.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// ---- the connection ------------------------------------------------------------------

Result<std::int64_t> read_schema_version(sql::Connection& c) {
  // A new database file reads as version 0, which makes every step run.
  try {
    sql::Statement st(c, "PRAGMA user_version");
    if (!st.step()) return err(sql::kNoRows);
    return Result<std::int64_t>(st.get_int(0));
  } catch (const sql::SqlError& e) {
    return err(e.what());
  }
}

Status migrate(sql::Connection& c, std::int64_t up_to) {
  for (std::size_t i = 0; i < std::size(kSteps) && static_cast<std::int64_t>(i) < up_to; ++i) {
    const Step& s = kSteps[i];
    auto v = read_schema_version(c);
    if (!v) return err(v.error());
    // The version is read again for each step. At version 3 the first three entries are skipped,
    // the fourth runs since 3 is not above 3, and it writes 4. A file from a newer version skips
    // them all.
    if (*v > s.runs_at_or_below) continue;
    // The change and its version write commit together, so a step is never half done.
    try {
      // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here
      // and not halfway through the change.
      sql::Transaction tx(c, "BEGIN IMMEDIATE");
      try {
        s.change(c);
      } catch (const sql::SqlError& e) {
        return err(s.error_prefix + std::string(e.what()));
      }
      c.exec("PRAGMA user_version=" + std::to_string(i + 1) + ";");
      tx.commit();
    } catch (const sql::SqlError& e) {
      return err(e.what());
    }
    L().info("{}", s.log_line);
  }
  return Status::success();
}

Result<sql::Connection> open_archive_db_at(const fs::path& path) {
  using R = Result<sql::Connection>;
  std::error_code ec;
  if (path.empty()) return err("db dir: no data folder");
  // The database and its journal live only in a real folder of ours: a link would put them,
  // and every write of the library, somewhere else.
  if (auto ours = lv::files::check_own_folder(path.parent_path()); !ours) return err("db dir: " + ours.error());
  // Runs after the check above, so no folder is created through a link; a folder that already
  // exists is no error.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return err("db dir: " + ec.message());
  if (auto ours = lv::files::check_own_file(path); !ours) return err("open db: " + ours.error());
  // NOMUTEX leaves out SQLite's own locking of the connection, so one thread at a time may use it;
  // ArchiveDb's lock provides that.
  sqlite3* raw = nullptr;
  // No SQLITE_OPEN_URI: the path is a plain file name, never parsed for parameters.
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                               SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  // SQLite usually hands back a handle even when opening fails, so it goes to the Connection
  // before rc is looked at. It is null only when memory ran out, and then the text must come from
  // rc.
  sql::Connection c(raw);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return err("open db: " + msg);
  }
  // Needed by is_damaged_file_error and is_search_index_error: without extended codes,
  // SQLITE_CORRUPT_VTAB would arrive as plain SQLITE_CORRUPT and a broken index would look like a
  // broken file.
  sqlite3_extended_result_codes(raw, 1);
  c.set_busy_timeout(5000);
  try {
    // Pages are read through a mapping rather than copied in by pread(), which was most of a
    // listing's time on a large library.
    c.exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA mmap_size=268435456;");
  } catch (const sql::SqlError& e) {
    return err("pragma: " + std::string(e.what()));
  }
  // The error already names its step, so no prefix is added.
  auto m = migrate(c);
  if (!m) return err(m.error());
  return R(std::move(c));
}

Result<sql::Connection> open_archive_db() { return open_archive_db_at(archive_db_path()); }

Result<sql::Connection> open_archive_reader_at(const fs::path& path) {
  using R = Result<sql::Connection>;
  // No folder is made and no CREATE flag is given: a missing file is an error here. The journal
  // mode is not set either, as WAL is recorded in the file by the writer.
  if (auto ours = lv::files::check_own_file(path); !ours) return err("open db: " + ours.error());
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  sql::Connection c(raw);
  if (rc != SQLITE_OK) return err("open db: " + std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  sqlite3_extended_result_codes(raw, 1);
  c.set_busy_timeout(5000);
  try {
    c.exec("PRAGMA mmap_size=268435456;");
  } catch (const sql::SqlError& e) {
    return err("pragma: " + std::string(e.what()));
  }
  return R(std::move(c));
}

void attach_readers(ArchiveDb& db, const fs::path& path) {
  auto listing = open_archive_reader_at(path);
  auto counts = open_archive_reader_at(path);
  // Both or neither: if one fails, the other is dropped too, and with_reader falls back to the
  // writer's connection.
  if (!listing || !counts) {
    L().warn("[archive] 읽기 전용 연결 실패(쓰기 연결로 읽음): {}", listing ? counts.error() : listing.error());
    return;
  }
  db.set_readers(std::move(*listing), std::move(*counts));
}

bool is_damaged_file_error(int code) {
  // The low byte of an extended code is its primary code. SQLITE_CORRUPT_VTAB, 267, gives 11,
  // which is SQLITE_CORRUPT, so it must be excluded by name.
  const int primary = code & 0xff;
  return code != SQLITE_CORRUPT_VTAB && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB);
}

bool is_search_index_error(const sql::SqlError& e) {
  // A missing table is reported with the general SQLITE_ERROR code, so only the message text can
  // tell which table it was.
  const std::string what = e.what();
  auto has = [&](const char* s) { return what.find(s) != std::string::npos; };
  return e.code == SQLITE_CORRUPT_VTAB || has("vtable constructor failed") || has("fts5") ||
         has("no such table: main.captures_fts") || has("no such table: main.captures_path_fts") ||
         has("no such table: captures_fts") || has("no such table: captures_path_fts");
}

Result<fs::path> move_damaged_aside(const fs::path& path) {
  using R = Result<fs::path>;
  const std::string stamp = format_local_ms(now_epoch_ms(), "%Y%m%d-%H%M%S");
  fs::path aside = path.string() + ".damaged-" + stamp;
  std::error_code ec;
  // rename() would replace a file already holding the name, so a free one is looked for: a second
  // move within the same second gets "-1". symlink_status counts a dangling link as taken.
  for (int n = 1; fs::symlink_status(aside, ec).type() != fs::file_type::not_found && n < 1000; ++n)
    aside = path.string() + ".damaged-" + stamp + "-" + std::to_string(n);
  // rename() moves a link or a folder itself, never what it points to.
  if (::rename(path.c_str(), aside.c_str()) != 0) return err("move aside: " + std::string(std::strerror(errno)));
  // The side files take the same new base name, so SQLite still pairs them with the moved database
  // and does not apply an old WAL to a new one at `path`. They move after the main file, and a
  // failure here is ignored.
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    fs::path from = path.string() + side;
    if (fs::symlink_status(from, ec).type() != fs::file_type::not_found)
      (void)::rename(from.c_str(), (aside.string() + side).c_str());
  }
  return R(std::move(aside));
}

namespace {

// `schema` is the migration's own SQL; its IF NOT EXISTS clauses and final 'rebuild' let it run
// again over whatever is left.
struct SearchIndex {
  const char* name;
  const char* schema;
};

const SearchIndex kSearchIndexes[] = {{"captures_fts", kSchemaV3}, {"captures_path_fts", kSchemaV5}};

}  // namespace

Status rebuild_search_indexes(sql::Connection& c) {
  for (const auto& ix : kSearchIndexes) {
    // A dropped table: made again with its triggers and filled from the rows.
    try {
      // If the table exists and is readable, creation is skipped and the 'rebuild' alone refills
      // it. A damaged table throws, which leads to the second attempt below.
      c.exec(ix.schema);
      continue;
    } catch (const sql::SqlError&) {
    }
    // A table whose own data is damaged cannot even be dropped (its constructor fails): its
    // entry is taken out of the schema, its shadow tables dropped, and it is made anew.
    try {
      const std::string n = ix.name;
      // Lets ordinary statements change sqlite_schema, which SQLite otherwise refuses.
      c.exec("PRAGMA writable_schema=ON;");
      try {
        c.exec("DELETE FROM sqlite_schema WHERE type = 'table' AND name = '" + n + "';");
      } catch (const sql::SqlError&) {
        // The setting belongs to the connection, which lives on, so it is turned off before the
        // error goes further.
        c.exec("PRAGMA writable_schema=OFF;");
        throw;
      }
      // RESET turns the setting off and also makes SQLite read the schema again; without that the
      // connection would still know the removed table.
      c.exec("PRAGMA writable_schema=RESET;");
      // These must go before the table is made again, as FTS5 creates them under the same names.
      // The triggers belong to captures and stay in place.
      for (const char* shadow : {"_data", "_idx", "_docsize", "_config", "_content"})
        c.exec("DROP TABLE IF EXISTS " + n + shadow + ";");
      c.exec(ix.schema);
    } catch (const sql::SqlError& e) {
      // Stops at the first index that cannot be rebuilt; those after it are not tried.
      return err(std::string("rebuild ") + ix.name + ": " + e.what());
    }
  }
  return Status::success();
}

// The caller shares ownership, so the database stays alive while it holds the pointer, even if the
// registry lets go of it.
std::shared_ptr<ArchiveDb> archive_db() { return lv::states().try_get<ArchiveDb>(); }

bool on_main_thread() { return lv::is_main_thread(); }

void emit_capture_indexed(const std::string& payload) {
  try {
    // With no window service given, nothing is sent.
    if (auto ws = library_windows_if_given()) ws->emit_all("capture-indexed", json_string(payload));
  } catch (...) {
    // A failed event is not the library's failure.
  }
}

std::string json_string(std::string_view in) { return json::quote(in); }

// A shorter text, even an empty one, comes back whole.
std::string short_uuid(const std::string& uuid) { return uuid.substr(0, 8); }

bool safe_uuid(const std::string& uuid) {
  // Checks characters and length, not the usual layout of a uuid. Dots and slashes fail, so a name
  // that passes cannot lead out of its folder: "../a" stops at the first dot.
  if (uuid.empty() || uuid.size() > 64) return false;
  for (char c : uuid)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-'))
      return false;
  return true;
}

}  // namespace lv::archive
