#pragma once
// The capture library's database and folders: where the files live, the one connection
// behind one lock (ArchiveDb), the schema and its migrations.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "archive/sqlite.h"
#include "core/result.h"
#include "imaging/image.h"
#include "output/allowed_paths.h"

namespace lv::archive {

namespace fs = std::filesystem;

inline constexpr const char* kNotInitialized = "ArchiveDb 미초기화";
inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
inline constexpr std::int64_t kSchemaVersion = 6;
inline constexpr const char* kLogTarget = "screen_capture_lib::commands::archive";

// ---- folders -------------------------------------------------------------------------

// <data home>/Lumivane/DB/index.db (a private per-user folder when there is no data home).
fs::path archive_db_path();
// The library root is output::library_root().
// library_root()/{Images|Videos|GIFs}/<YYYY-MM of created_at, local time>.
fs::path archive_month_dir(const std::string& media_type, std::int64_t created_at_ms);
fs::path thumbnails_dir();
// The folders holding the library's own files (images, videos, GIFs) and its thumbnails:
// what the library page may load, and nothing beside them.
std::vector<fs::path> library_file_dirs();
// thumbnails_dir()/<uuid>.jpg
fs::path thumbnail_path_for(const std::string& uuid);

// Milliseconds since the Unix epoch; 0 before 1970.
std::int64_t now_epoch_ms();
// Local time of a millisecond time stamp; out-of-range values count as the epoch.
std::string format_local_ms(std::int64_t ms, const char* format);

// ---- the connection ------------------------------------------------------------------

// The one library connection behind one lock. A holder that unwinds poisons the lock for
// the rest of the run.
class ArchiveDb {
 public:
  explicit ArchiveDb(sql::Connection c) : conn_(std::move(c)) {}

  class Lock {
   public:
    sql::Connection& conn() const { return owner_->conn_; }
    bool poisoned() const { return owner_->poisoned_; }
    Lock(Lock&& o) noexcept : owner_(o.owner_), lock_(std::move(o.lock_)), ex_(o.ex_) {
      o.owner_ = nullptr;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > ex_)
        owner_->poisoned_ = true;
    }
    void unlock() {
      if (lock_.owns_lock()) lock_.unlock();
    }

   private:
    friend class ArchiveDb;
    Lock(ArchiveDb* o, std::unique_lock<std::timed_mutex> l)
        : owner_(o), lock_(std::move(l)), ex_(std::uncaught_exceptions()) {}
    ArchiveDb* owner_;
    std::unique_lock<std::timed_mutex> lock_;
    int ex_;
  };

  // Waits for the lock. Check poisoned() before using the connection.
  Lock lock() { return Lock(this, std::unique_lock<std::timed_mutex>(mutex_)); }
  // Waits at most `d`; nullopt when the lock stayed busy.
  std::optional<Lock> try_lock_for(std::chrono::milliseconds d) {
    std::unique_lock<std::timed_mutex> l(mutex_, std::defer_lock);
    if (!l.try_lock_for(d)) return std::nullopt;
    return Lock(this, std::move(l));
  }
  // The read-only connections, each behind its own lock: in WAL mode a long search neither
  // waits for nor holds back a capture's filing, and the listing a keystroke asks for never
  // waits behind the counts of the one before. Null when there is no such connection (the
  // caller then uses lock()).
  enum class Reader {
    listing = 0,
    counts = 1
  };
  std::optional<std::unique_lock<std::timed_mutex>> try_read_for(Reader which, std::chrono::milliseconds d,
                                                                 sql::Connection*& out) {
    out = nullptr;
    auto& r = readers_[static_cast<int>(which)];
    std::unique_lock<std::timed_mutex> l(r.mutex, std::defer_lock);
    if (!l.try_lock_for(d)) return l;
    if (!r.conn) return std::nullopt;
    out = &r.conn;
    return l;
  }
  // fn(writer, readers[2]) runs with every lock taken and may put new connections in place.
  template <class F>
  void replace_with(F&& fn) {
    std::lock_guard<std::timed_mutex> w(mutex_);
    std::lock_guard<std::timed_mutex> r0(readers_[0].mutex);
    std::lock_guard<std::timed_mutex> r1(readers_[1].mutex);
    sql::Connection* readers[2] = {&readers_[0].conn, &readers_[1].conn};
    fn(conn_, readers);
  }
  void set_readers(sql::Connection listing, sql::Connection counts) {
    replace_with([&](sql::Connection&, sql::Connection** r) {
      *r[0] = std::move(listing);
      *r[1] = std::move(counts);
    });
  }
  // For tests: marks the lock as poisoned.
  void poison_for_test() {
    std::lock_guard<std::timed_mutex> l(mutex_);
    poisoned_ = true;
  }

 private:
  std::timed_mutex mutex_;
  sql::Connection conn_;
  struct ReadConnection {
    std::timed_mutex mutex;
    sql::Connection conn;
  };
  ReadConnection readers_[2];
  bool poisoned_ = false;
};

// Opens (creating when missing) and configures the database at `path`, then migrates it.
// The error texts name the failing step ("db dir: ", "open db: ", "pragma: ",
// "schema vN ...: ").
Result<sql::Connection> open_archive_db_at(const fs::path& path);
Result<sql::Connection> open_archive_db();
// A second, read-only connection to the database at `path` (after open_archive_db_at).
Result<sql::Connection> open_archive_reader_at(const fs::path& path);
// Gives `db` its two read-only connections to `path` (none when they cannot be opened: the
// writer then reads too).
void attach_readers(ArchiveDb& db, const fs::path& path);
// Whether an error of the database says its file is damaged (not a database, malformed)
// rather than busy, full or broken only in its full-text index.
bool is_damaged_file_error(int code);
// Whether an error comes from a broken or missing full-text index (the rows are intact).
bool is_search_index_error(const sql::SqlError& e);
// Moves the database file at `path` (with its WAL side files), or a folder or link in its
// place, aside under "<name>.damaged-YYYYMMDD-HHMMSS" and returns the new name; nothing is
// deleted.
Result<fs::path> move_damaged_aside(const fs::path& path);
// Makes the full-text indexes anew from the rows: after their tables were dropped, or
// damaged so that even dropping them fails.
Status rebuild_search_indexes(sql::Connection& c);
Result<std::int64_t> read_schema_version(sql::Connection& c);
// Brings the schema up to `up_to` (normally kSchemaVersion); each step commits together
// with its version write.
Status migrate(sql::Connection& c, std::int64_t up_to = kSchemaVersion);

// The registered ArchiveDb, or null.
std::shared_ptr<ArchiveDb> archive_db();

// Looks ArchiveDb up, takes its lock (waiting; on the main thread at most a few seconds)
// and runs fn(connection). SqlError and other exceptions become the error text; the lock
// is released before this returns. With R = void the outcome is a Status.
template <class R>
using Locked = std::conditional_t<std::is_void_v<R>, Status, Result<R>>;
template <class R, class F>
Locked<R> with_db(F&& fn);
// The same with a given ArchiveDb.
template <class R, class F>
Locked<R> with_locked(ArchiveDb& db, F&& fn);
// The same on the read-only connection (the writer's when there is none): for statements
// that only read, so that they never hold a filing back.
template <class R, class F>
Locked<R> with_reader(F&& fn, ArchiveDb::Reader which = ArchiveDb::Reader::listing);

bool on_main_thread();
inline constexpr std::chrono::milliseconds kMainThreadLockWait{3000};
inline constexpr const char* kLockBusy = "database busy";

// Sends "capture-indexed" to every window with `payload` as a JSON string. Never call it
// while holding the ArchiveDb lock.
void emit_capture_indexed(const std::string& payload);

// JSON string literal of `s` (invalid UTF-8 replaced with U+FFFD).
std::string json_string(std::string_view s);

std::string short_uuid(const std::string& uuid);
// Whether `uuid` may name files: 1 to 64 hex digits and hyphens.
bool safe_uuid(const std::string& uuid);

// ---- implementation ------------------------------------------------------------------

template <class R, class F>
Locked<R> with_locked(ArchiveDb& db, F&& fn) {
  std::optional<ArchiveDb::Lock> lock;
  if (on_main_thread()) {
    auto bounded = db.try_lock_for(kMainThreadLockWait);
    if (!bounded) return err(kLockBusy);
    lock.emplace(std::move(*bounded));
  } else {
    lock.emplace(db.lock());
  }
  if (lock->poisoned()) return err(kPoisoned);
  try {
    if constexpr (std::is_void_v<R>) {
      fn(lock->conn());
      return Status::success();
    } else {
      return Result<R>(fn(lock->conn()));
    }
  } catch (const sql::SqlError& e) {
    return err(e.what());
  }
}

template <class R, class F>
Locked<R> with_reader(F&& fn, ArchiveDb::Reader which) {
  auto db = archive_db();
  if (!db) return err(kNotInitialized);
  sql::Connection* conn = nullptr;
  auto wait = on_main_thread() ? kMainThreadLockWait : std::chrono::milliseconds(24 * 3600 * 1000);
  auto lock = db->try_read_for(which, wait, conn);
  if (!lock) return with_locked<R>(*db, std::forward<F>(fn));
  if (!conn) return err(kLockBusy);
  try {
    if constexpr (std::is_void_v<R>) {
      fn(*conn);
      return Status::success();
    } else {
      return Result<R>(fn(*conn));
    }
  } catch (const sql::SqlError& e) {
    return err(e.what());
  }
}

template <class R, class F>
Locked<R> with_db(F&& fn) {
  auto db = archive_db();
  if (!db) return err(kNotInitialized);
  return with_locked<R>(*db, std::forward<F>(fn));
}

}  // namespace lv::archive
