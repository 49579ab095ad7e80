// Filing a capture: its copy under a free library name, its row, the start's recovery of copies
// a crash cut off, and the queue of filings waiting for the database.
#include "archive/index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <pthread.h>
#include <thread>
#include <utility>
#include <stdio.h>

#include "archive/cleanup.h"
#include "archive/desktop.h"
#include "archive/filing.h"
#include "archive/hooks.h"
#include "archive/log.h"
#include "archive/setup.h"
#include "output/toast.h"
#include "core/files.h"
#include "core/log.h"

namespace lv::archive {

namespace {

std::string debug_opt(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  for (char c : *v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

using files::os_error_text;

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The first bytes of a file, for content sniffing.
std::optional<std::vector<std::uint8_t>> read_head(const fs::path& p, std::size_t n) {
  std::vector<std::uint8_t> out;
  if (!lv::files::read_regular_head(p, n, out)) return std::nullopt;
  return out;
}

}  // namespace

namespace {

// The first of the library's names for that time that `taken` does not refuse.
template <class Taken>
fs::path first_free_name(const fs::path& folder, std::int64_t created_at_ms, const std::string& ext, Taken&& taken) {
  std::string stem = "Lumivane-" + format_local_ms(created_at_ms, "%Y%m%d-%H%M%S");
  fs::path plain = folder / (stem + "." + ext);
  if (!taken(plain)) return plain;
  for (int n = 1; n <= 999; ++n) {
    char num[8];
    std::snprintf(num, sizeof num, "-%03d", n);
    fs::path p = folder / (stem + num + "." + ext);
    if (!taken(p)) return p;
  }
  return folder / (stem + "-" + std::to_string(created_at_ms) + "." + ext);
}

bool on_disk(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

fs::path unique_archive_path(const fs::path& folder, std::int64_t created_at_ms,
                             const std::string& ext) {
  return first_free_name(folder, created_at_ms, ext, on_disk);
}

fs::path incoming_dir() { return output::library_root() / ".incoming"; }

namespace {

// Moves `from` to `to` unless `to` exists (atomically).
int rename_no_replace(const fs::path& from, const fs::path& to) {
  int e = lv::files::place_temp_file(from, to, lv::files::Place::NoReplace);
  if (e == 0) ::unlink(from.c_str());  // left behind when the file system only links
  return e;
}

// Serialises the choice of a free name with the move into it, within the process.
std::mutex& naming_mutex() {
  static std::mutex m;
  return m;
}

// The library files of the filings not finished yet (placed, their row not in): the start
// scan leaves them to their filing instead of making rows of its own for them.
struct HeldFiles {
  std::mutex m;
  std::multiset<std::string> paths;
};
HeldFiles& held_files() {
  static HeldFiles* h = new HeldFiles();  // the retry thread may use it to the process's end
  return *h;
}
std::string held_key(const fs::path& p) { return p.lexically_normal().native(); }
void hold_path(const fs::path& p) {
  auto& h = held_files();
  std::lock_guard<std::mutex> l(h.m);
  h.paths.insert(held_key(p));
}
void release_path(const fs::path& p) {
  if (p.empty()) return;
  auto& h = held_files();
  std::lock_guard<std::mutex> l(h.m);
  if (auto it = h.paths.find(held_key(p)); it != h.paths.end()) h.paths.erase(it);
}

// A PNG written to its end (its last chunk is IEND).
bool complete_png(const fs::path& p) {
  auto head = read_head(p, 8);
  if (!head || !lv::imaging::is_png(*head)) return false;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::uint8_t tail[12] = {};
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 20 &&
            ::pread(fd, tail, sizeof tail, st.st_size - 12) == 12 && std::memcmp(tail + 4, "IEND", 4) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::size_t recover_incoming(ArchiveDb& db) {
  std::size_t placed = 0;
  std::error_code ec;
  fs::path dir = incoming_dir();
  if (auto ours = lv::files::check_own_folder(dir); !ours) {
    L().warn("[archive] 들어오는 폴더를 쓰지 않음: {}", ours.error());
    return 0;
  }
  if (!fs::is_directory(dir, ec)) return 0;
  std::vector<fs::path> parts;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    parts.push_back(it->path());
  for (const auto& part : parts) {
    std::string uuid = part.stem().string();
    std::optional<std::string> target;
    if (part.extension() == ".part" && safe_uuid(uuid)) {
      auto r = with_locked<std::optional<std::string>>(db, [&](sql::Connection& c) -> std::optional<std::string> {
        sql::Statement st(c, "SELECT archive_path FROM captures WHERE uuid = ?1");
        st.bind(1, uuid);
        if (!st.step()) return std::nullopt;
        return st.get_text(0);
      });
      if (!r) continue;  // unknown: leave it for the next start
      target = *r;
    }
    struct stat st {};
    if (target && ::stat(target->c_str(), &st) != 0) {
      fs::create_directories(fs::path(*target).parent_path(), ec);
      if (rename_no_replace(part, *target) == 0) {
        ++placed;
        continue;
      }
    }
    if (!target && part.extension() == ".part" && complete_png(part)) {
      // A whole picture whose row never came: it goes into the library, where the start
      // scan files it, instead of being lost.
      struct stat ps {};
      std::int64_t ms = ::stat(part.c_str(), &ps) == 0 ? static_cast<std::int64_t>(ps.st_mtime) * 1000 : now_epoch_ms();
      fs::path month = archive_month_dir("image", ms);
      fs::create_directories(month, ec);
      std::lock_guard<std::mutex> naming(naming_mutex());
      if (!ec && rename_no_replace(part, unique_archive_path(month, ms, "png")) == 0) {
        ++placed;
        continue;
      }
    }
    if (target) fs::remove(part, ec);  // its entry's file is in place already
    else if (!complete_png(part)) fs::remove(part, ec);  // cut off by a crash while written
  }
  return placed;
}

namespace {

// One capture on its way into the library: what is needed to write its copy (until it is
// written) and its row (until that is in).
struct Filing {
  std::string uuid;
  CaptureMeta meta;
  std::int64_t created_at = 0;
  std::string ext;
  // The source while the copy is not written yet (Bytes or Copy); empty once placed.
  std::optional<CaptureSource> unplaced;
  fs::path library_file;  // set once the copy lies under its library name
  bool own_copy = false;  // the library's own copy (not a recording's file where it lies)
  std::optional<std::vector<std::uint8_t>> thumb_jpeg;
  std::string last_error;
};

enum class Outcome {
  Filed,
  Retry,
  Refused
};

// Writes the copy under its library name: first as <incoming>/<uuid>.part, then moved to a
// free name (the choice and the move are one step towards the other filings).
Outcome place_copy_now(Filing& f) {
  auto& src = *f.unplaced;
  fs::path month_dir = archive_month_dir(f.meta.media_type, f.created_at);
  std::error_code ec;
  fs::create_directories(month_dir, ec);
  if (!ec) fs::create_directories(incoming_dir(), ec);
  if (ec) {
    f.last_error = "media dir: " + ec.message();
    return Outcome::Retry;
  }
  fs::path part = incoming_dir() / (f.uuid + ".part");
  if (auto* b = std::get_if<source::Bytes>(&src)) {
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      f.last_error = "media write: " + os_error_text(errno);
      return Outcome::Retry;
    }
    bool okw = write_all(fd, b->data.data(), b->data.size());
    int e = errno;
    if (::close(fd) != 0 && okw) {
      okw = false;
      e = errno;
    }
    if (!okw) {
      fs::remove(part, ec);
      f.last_error = "media write: " + os_error_text(e);
      return Outcome::Retry;
    }
  } else {
    const fs::path from = std::get<source::Copy>(src).path;
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::error_code ec2;
      fs::remove(part, ec2);
      f.last_error = "media copy: " + ec.message();
      return Outcome::Retry;
    }
  }
  std::lock_guard<std::mutex> naming(naming_mutex());
  int rc = EEXIST;
  for (int tries = 0; rc == EEXIST && tries < 1000; ++tries) {
    f.library_file = unique_archive_path(month_dir, f.created_at, f.ext);
    hold_path(f.library_file);  // before it shows under its name
    rc = rename_no_replace(part, f.library_file);
    if (rc != 0) release_path(f.library_file);
  }
  if (rc != 0) {
    f.library_file.clear();
    fs::remove(part, ec);
    f.last_error = "media write: " + os_error_text(rc);
    return Outcome::Retry;
  }
  f.unplaced.reset();  // the bytes are on disk now
  f.own_copy = true;
  return Outcome::Filed;
}

// A copy that could not be written now. The user's file it copies may be saved over or
// removed before the next try: what it holds now is the capture, so the next tries write
// that instead of copying the path again. A source gone for good ends the filing.
Outcome place_copy(Filing& f) {
  Outcome o = place_copy_now(f);
  auto* c = o == Outcome::Retry && f.unplaced ? std::get_if<source::Copy>(&*f.unplaced) : nullptr;
  if (!c) return o;
  std::vector<std::uint8_t> data;
  auto read = lv::files::read_regular_file(c->path, {lv::files::kMaxImageFileBytes}, data);
  if (read && (f.ext != "png" || lv::imaging::is_png(data))) {
    f.unplaced = source::Bytes{std::move(data)};
    return Outcome::Retry;
  }
  const int e = read ? 0 : read.error().code;
  const bool gone = read || e == 0 || e == ENOENT || e == ENOTDIR || e == EACCES || e == EPERM || e == ELOOP;
  f.last_error += read ? "; its source is no longer a PNG image" : "; its source cannot be read: " + read.error().text;
  return gone ? Outcome::Refused : Outcome::Retry;
}

bool is_uuid_conflict(const sql::SqlError& e) {
  return (e.code & 0xff) == SQLITE_CONSTRAINT && std::string(e.what()).find("captures.uuid") != std::string::npos;
}

// The row of a placed copy. A row can name the file already: one the start scan made for
// this copy meanwhile (live, with nothing of its own: no memo, pin, tag, export or source)
// takes this capture's uuid and details instead of a second row. Any other row that names
// it is another entry (one in the bin keeps its row while its file is in the system
// trash): a copy of ours then moves to a name no row and no file has, so that restoring or
// deleting that entry never touches this capture's file.
void write_row(sql::Connection& c, Filing& f, std::optional<std::int64_t> file_size) {
  const CaptureMeta& m = f.meta;
  std::optional<std::int64_t> adopt;
  bool taken = false;
  {
    sql::Statement q(c,
                     "SELECT id, uuid, deleted_at IS NULL AND memo IS NULL AND pinned = 0 AND export_path IS NULL "
                     "AND capture_kind IS NULL AND source_app IS NULL AND source_title IS NULL AND NOT EXISTS "
                     "(SELECT 1 FROM capture_tags WHERE capture_id = captures.id) FROM captures WHERE archive_path = ?1");
    q.bind(1, std::string_view(f.library_file.native()));
    while (q.step()) {
      if (q.get_text(1) == f.uuid) return;  // filed by an earlier try
      if (!adopt && q.get_int(2) != 0) adopt = q.get_int(0);
      else taken = true;
    }
  }
  if (!adopt && taken && f.own_copy) {
    std::lock_guard<std::mutex> naming(naming_mutex());
    sql::Statement named(c, "SELECT 1 FROM captures WHERE archive_path = ?1");
    auto in_use = [&](const fs::path& p) {
      if (on_disk(p)) return true;
      named.reset();
      named.bind(1, std::string_view(p.native()));
      return named.step();
    };
    const fs::path to = first_free_name(f.library_file.parent_path(), f.created_at, f.ext, in_use);
    if (int e = rename_no_replace(f.library_file, to); e == 0) {
      L().info("[archive] 다른 항목이 쓰던 이름이라 {}(으)로 옮김", to.filename().string());
      hold_path(to);
      release_path(f.library_file);
      f.library_file = to;
    } else {
      L().warn("[archive] 다른 항목과 같은 이름으로 둠({}): {}", os_error_text(e), f.library_file.string());
    }
  }
  sql::Statement st(c, adopt ? "UPDATE captures SET uuid = ?1, media_type = ?2, created_at = ?3, archive_path = ?4, "
                               "thumb_path = ?5, export_path = ?6, file_size = ?7, width = ?8, height = ?9, "
                               "scale_factor = ?10, capture_kind = ?11, source_app = ?12, source_title = ?13, "
                               "duration_ms = ?14, has_audio = ?15, file_missing = 0, ocr_status = 'pending', "
                               "ocr_text = NULL WHERE id = ?16"
                             : "INSERT INTO captures (uuid, media_type, created_at, archive_path, "
                               "thumb_path, export_path, file_size, width, height, scale_factor, "
                               "capture_kind, source_app, source_title, duration_ms, has_audio) "
                               "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)");
  st.bind(1, f.uuid).bind(2, m.media_type).bind(3, f.created_at);
  st.bind(4, std::string_view(f.library_file.native()));
  st.bind_null(5);
  st.bind(6, m.export_path).bind(7, file_size);
  st.bind(8, static_cast<std::int64_t>(m.width)).bind(9, static_cast<std::int64_t>(m.height));
  st.bind(10, m.scale_factor).bind(11, m.capture_kind);
  st.bind(12, m.source_app).bind(13, m.source_title);
  if (m.duration_ms) st.bind(14, static_cast<std::int64_t>(*m.duration_ms));
  else st.bind_null(14);
  if (m.has_audio) st.bind(15, static_cast<std::int64_t>(*m.has_audio ? 1 : 0));
  else st.bind_null(15);
  if (adopt) st.bind(16, *adopt);
  st.run();
}

// How long the first try of a filing waits for another program's lock on the database: the
// capture's toast waits for that try, and a longer wait is the retries' work.
constexpr int kFirstTryWaitMs = 500;

// Puts the connection's own wait back when the step is over.
struct ShorterWait {
  ShorterWait(sql::Connection& c, bool shorter) : c_(c), normal_(c.busy_timeout()) {
    on_ = shorter && normal_ > kFirstTryWaitMs;
    if (on_) sqlite3_busy_timeout(c_.get(), kFirstTryWaitMs);
  }
  ~ShorterWait() {
    if (on_) sqlite3_busy_timeout(c_.get(), normal_);
  }
  ShorterWait(const ShorterWait&) = delete;
  ShorterWait& operator=(const ShorterWait&) = delete;

 private:
  sql::Connection& c_;
  int normal_;
  bool on_ = false;
};

Outcome attempt(Filing& f, bool first = false) {
  if (f.unplaced) {
    if (Outcome o = place_copy(f); o != Outcome::Filed) return o;
  }
  auto db = archive_db();
  if (!db) {
    f.last_error = kNotInitialized;
    return Outcome::Retry;
  }
  std::optional<std::int64_t> file_size;
  if (struct stat st{}; ::stat(f.library_file.c_str(), &st) == 0) file_size = static_cast<std::int64_t>(st.st_size);

  enum class Repair {
    None,
    SearchIndex,
    File
  } repair = Repair::None;
  for (int round = 0; round < 2; ++round) {
    if (repair == Repair::File) {
      if (auto r = recover_damaged_database(*db); !r) {
        f.last_error = "insert: " + r.error();
        return Outcome::Retry;
      }
    }
    std::string error;
    bool refused = false;
    {
      auto lock = db->lock();
      if (lock.poisoned()) {
        f.last_error = std::string("db lock: ") + kPoisoned;
        return Outcome::Retry;
      }
      ShorterWait wait(lock.conn(), first);
      try {
        if (repair == Repair::SearchIndex) {
          if (auto r = rebuild_search_indexes(lock.conn()); r)
            L().warn("[archive] 검색 색인이 손상되어 행에서 다시 만듦");
          else
            L().warn("[archive] 검색 색인 복구 실패: {}", r.error());
        }
        write_row(lock.conn(), f, file_size);
      } catch (const sql::SqlError& e) {
        error = std::string("insert: ") + e.what();
        refused = is_uuid_conflict(e);
        const int primary = e.code & 0xff;
        const bool passing = primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL;
        if (!refused && !passing && round == 0) {
          // The index's own errors come in many forms ("constraint failed" among them).
          bool index_broken = is_search_index_error(e);
          if (!index_broken && !is_damaged_file_error(e.code)) {
            try {
              index_broken = search_index_broken(lock.conn());
            } catch (const sql::SqlError&) {
            }
          }
          if (index_broken) repair = Repair::SearchIndex;
          else if (is_damaged_file_error(e.code)) repair = Repair::File;
        }
      }
    }
    if (error.empty()) break;
    f.last_error = error;
    if (refused) return Outcome::Refused;
    if (repair == Repair::None || round == 1) return Outcome::Retry;
  }

  // The thumbnail of the committed row.
  if (f.thumb_jpeg) {
    auto t = store_thumbnail(*f.thumb_jpeg, f.uuid);
    if (!t) {
      L().warn("[archive] 썸네일 실패: {}", t.error());
    } else {
      auto lock = db->lock();
      if (!lock.poisoned()) {
        try {
          sql::Statement up(lock.conn(), "UPDATE captures SET thumb_path = ?1 WHERE uuid = ?2");
          up.bind(1, *t).bind(2, f.uuid);
          up.run();
        } catch (const sql::SqlError& e) {
          L().warn("[archive] 썸네일 실패: {}", e.what());
        }
      }
    }
  }
  L().info("[archive] indexed {} {} {}x{} kind={} app={}", short_uuid(f.uuid), f.meta.media_type, f.meta.width,
           f.meta.height, debug_opt(f.meta.capture_kind), debug_opt(f.meta.source_app));
  emit_capture_indexed(f.uuid);
  maybe_start_auto_clean_after_index(f.uuid);
  return Outcome::Filed;
}

// ---- waiting filings -------------------------------------------------------------------

struct Queue {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Filing> waiting;
  bool worker_started = false;
  bool told = false;
  // Serialises the tries (the worker's and a test's) with each other.
  std::mutex attempts;
};

Queue& queue() {
  static Queue* q = new Queue();  // lives to the process's end: the worker may still use it
  return *q;
}

void run_retry_worker() {
  using namespace std::chrono;
  auto& q = queue();
  milliseconds wait{500};
  for (;;) {
    {
      std::unique_lock<std::mutex> l(q.m);
      q.cv.wait(l, [&] { return !q.waiting.empty(); });
      // Waits between tries; a new filing in the queue does not cut the wait short.
      q.cv.wait_for(l, wait, [] { return false; });
    }
    std::size_t filed = retry_pending_filings();
    std::lock_guard<std::mutex> l(q.m);
    wait = filed > 0 || q.waiting.empty() ? milliseconds(500) : std::min(milliseconds(30000), wait * 2);
  }
}

void queue_filing(Filing f, Notice notice) {
  auto& q = queue();
  std::string shown = f.library_file.empty() && f.meta.export_path ? *f.meta.export_path : f.library_file.string();
  const bool on_disk = !shown.empty();
  L().warn("[archive] 보관함에 아직 넣지 못함(파일은 보관, 다시 시도): {} — {}", short_uuid(f.uuid), f.last_error);
  {
    std::lock_guard<std::mutex> l(q.m);
    q.waiting.push_back(std::move(f));
    if (!q.worker_started && filing_retry_worker_on()) {
      try {
        std::thread([] {
          pthread_setname_np(pthread_self(), "library-filing");
          run_retry_worker();
        }).detach();
        q.worker_started = true;
      } catch (const std::system_error& e) {
        L().warn("[archive] 다시 넣기 스레드 생성 실패: {}", e.what());
      }
    }
  }
  q.cv.notify_all();
  if (notice == Notice::ByLibrary) tell_library_cannot_file(shown, on_disk);
}

}  // namespace

std::size_t retry_pending_filings() {
  auto& q = queue();
  std::lock_guard<std::mutex> one(q.attempts);
  std::vector<Filing> work;
  {
    std::lock_guard<std::mutex> l(q.m);
    work.swap(q.waiting);
  }
  if (work.empty()) return 0;
  if (!archive_db()) reopen_library();
  std::size_t filed = 0;
  std::vector<Filing> again;
  for (auto& f : work) {
    Outcome o = Outcome::Retry;
    try {
      o = attempt(f);
    } catch (const std::exception& e) {
      f.last_error = e.what();
    }
    if (o == Outcome::Retry) {
      again.push_back(std::move(f));
      continue;
    }
    release_path(f.library_file);
    if (o == Outcome::Filed) ++filed;
    else L().warn("[archive] index_capture 실패(캡처 자체는 정상): {}", f.last_error);
  }
  bool empty = false;
  {
    std::lock_guard<std::mutex> l(q.m);
    for (auto& f : again) q.waiting.push_back(std::move(f));
    empty = q.waiting.empty();
  }
  if (filed > 0) L().info("[archive] 기다리던 캡처 {}개를 보관함에 넣음", filed);
  if (empty) library_files_again();
  return filed;
}

std::size_t pending_filing_count() {
  auto& q = queue();
  std::lock_guard<std::mutex> l(q.m);
  return q.waiting.size();
}

std::vector<fs::path> pending_filing_paths() {
  auto& h = held_files();
  std::lock_guard<std::mutex> l(h.m);
  return std::vector<fs::path>(h.paths.begin(), h.paths.end());
}

bool filing_holds(const fs::path& file) {
  auto& h = held_files();
  std::lock_guard<std::mutex> l(h.m);
  return h.paths.count(held_key(file)) > 0;
}

void clear_pending_filings_for_test() {
  auto& q = queue();
  std::lock_guard<std::mutex> one(q.attempts);
  std::lock_guard<std::mutex> l(q.m);
  q.waiting.clear();
  q.told = false;
  auto& h = held_files();
  std::lock_guard<std::mutex> hl(h.m);
  h.paths.clear();
}

namespace {

void show_notice(const std::string& kind, const std::string& path) {
  if (auto show = hooks().show_toast) show(kind, path);
  else (void)output::show_toast(kind, path);
}

// True the first time until the library files again.
bool first_telling() {
  auto& q = queue();
  std::lock_guard<std::mutex> l(q.m);
  return !std::exchange(q.told, true);
}

}  // namespace

void tell_library_cannot_file(const std::string& path, bool on_disk) {
  if (first_telling()) show_notice(on_disk ? "library_pending" : "library_unsaved", path);
}

void tell_library_rebuilt(const std::string& aside) { show_notice("library_rebuilt", aside); }

void tell_library_off(const std::string& aside) {
  if (first_telling()) show_notice("library_off", aside);
}

void library_files_again() {
  auto& q = queue();
  std::lock_guard<std::mutex> l(q.m);
  q.told = false;
}

namespace {

// Why a capture is not filed at all, or nullptr.
const char* refusal(const std::string& uuid, const CaptureSource& src, const std::string& ext) {
  // The uuid names files; anything but hex digits and hyphens is refused.
  if (!safe_uuid(uuid)) return "invalid uuid";
  if (auto* b = std::get_if<source::Bytes>(&src)) {
    if (ext == "png" && !lv::imaging::is_png(b->data)) return "media write: not a PNG image";
  } else if (auto* c = std::get_if<source::Copy>(&src)) {
    // An unreadable source is reported by the copy itself.
    auto head = read_head(c->path, 8);
    if (ext == "png" && head && !lv::imaging::is_png(*head)) return "media copy: not a PNG image";
  }
  return nullptr;
}

// The thumbnail, encoded now and written only once its row is in (a repeated uuid, whose
// insert fails, never replaces another entry's thumbnail); never stops the indexing.
std::optional<std::vector<std::uint8_t>> thumbnail_for_filing(CaptureSource& src,
                                                              const std::optional<ThumbFrame>& frame) {
  std::optional<std::vector<std::uint8_t>> jpeg;
  if (auto* b = std::get_if<source::Bytes>(&src)) {
    Result<std::vector<std::uint8_t>> t = err("");
    if (b->picture && !b->picture->empty()) {
      t = encode_thumbnail(*b->picture);
    } else {
      auto img = decode_for_thumbnail(b->data);
      t = img ? encode_thumbnail(*img) : err(img.error());
    }
    if (t) jpeg = std::move(*t);
    else L().warn("[archive] 썸네일 실패: {}", t.error());
    b->picture.reset();
  } else if (frame) {
    Result<std::vector<std::uint8_t>> t = err("bgra size mismatch");
    std::uint64_t need = static_cast<std::uint64_t>(frame->width) * 4u * frame->height;
    bool fits = frame->width > 0 && frame->height > 0 && need <= frame->pixels.size();
    if (fits && static_cast<std::uint64_t>(frame->width) * frame->height > lv::imaging::kMaxPixels)
      t = err("decode: image too large");
    else if (fits) {
      lv::imaging::Image pic(static_cast<int>(frame->width), static_cast<int>(frame->height));
      std::memcpy(pic.rgba.data(), frame->pixels.data(), pic.rgba.size());
      for (std::size_t i = 0; i + 3 < pic.rgba.size(); i += 4) std::swap(pic.rgba[i], pic.rgba[i + 2]);
      t = encode_thumbnail(pic);
    }
    if (t) jpeg = std::move(*t);
    else L().warn("[archive] 영상 썸네일 실패: {}", t.error());
  }
  return jpeg;
}

}  // namespace

FirstTry index_capture(const std::string& uuid, CaptureSource src, CaptureMeta meta,
                       std::optional<ThumbFrame> frame, Notice notice) {
  auto fail = [](const std::string& text) {
    L().warn("[archive] index_capture 실패(캡처 자체는 정상): {}", text);
    return FirstTry::NotFiled;
  };
  try {
    const bool in_place = std::holds_alternative<source::InPlace>(src);
    Filing f;
    f.created_at = in_place ? std::get<source::InPlace>(src).created_at_ms : now_epoch_ms();
    f.ext = meta.media_type == "video" ? "mp4" : (meta.media_type == "gif" ? "gif" : "png");

    if (auto why = refusal(uuid, src, f.ext)) return fail(why);
    f.thumb_jpeg = thumbnail_for_filing(src, frame);

    f.uuid = uuid;
    f.meta = std::move(meta);
    if (in_place) f.library_file = std::get<source::InPlace>(src).path;
    else f.unplaced = std::move(src);

    if (in_place) hold_path(f.library_file);
    Outcome o = attempt(f, true);
    if (o != Outcome::Retry) release_path(f.library_file);
    if (o == Outcome::Filed) return FirstTry::Filed;
    if (o == Outcome::Refused) return fail(f.last_error);
    // Nothing is removed: the copy (or, when even it could not be written, its bytes) waits
    // for the database.
    const FirstTry waiting = f.library_file.empty() ? FirstTry::WaitingInMemory : FirstTry::Waiting;
    queue_filing(std::move(f), notice);
    return waiting;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace lv::archive
