#include "archive/setup.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "archive/log.h"
#include "core/ui_lang.h"
#include "core/shared_states.h"
#include "archive/cleanup.h"
#include "archive/desktop.h"
#include "archive/db.h"
#include "archive/filing.h"
#include "archive/index.h"
#include "archive/rows.h"
#include "core/background.h"
#include "core/files.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/state_registry.h"
#include "core/task_runtime.h"
#include "platform/windows.h"

namespace lv::archive {

namespace {

// A library image read for its thumbnail: a regular file of image size only, so a row
// that names a device or a FIFO is skipped instead of read without end.
std::optional<std::vector<std::uint8_t>> read_whole(const std::string& path) {
  std::vector<std::uint8_t> data;
  lv::files::ReadOptions opt;
  opt.max_bytes = lv::files::kMaxImageFileBytes;
  if (auto e = lv::files::read_regular_file(path, opt, data); !e) {
    if (e.error().code == 0) L().warn("[archive] 썸네일 백필 건너뜀 {}: {}", path, e.error().text);
    return std::nullopt;
  }
  return data;
}

}  // namespace

namespace {

// Opens the database, setting a damaged file (or a folder or link in its place) aside and
// making a new one; the library's files fill it again at the start scan.
Result<sql::Connection> open_or_replace(const fs::path& path, bool& replaced) {
  replaced = false;
  std::error_code ec;
  auto type = fs::symlink_status(path, ec).type();
  bool damaged = type != fs::file_type::not_found && type != fs::file_type::regular && !ec;
  Result<sql::Connection> c = err("");
  if (!damaged) {
    c = open_archive_db_at(path);
    if (c) return c;
    const std::string& e = c.error();
    damaged = e.find("not a database") != std::string::npos || e.find("malformed") != std::string::npos;
    if (!damaged) return c;
  }
  auto moved = move_damaged_aside(path);
  if (!moved) return err((c ? std::string() : c.error() + "; ") + moved.error());
  L().warn("[archive] 손상된 DB를 {}(으)로 옮기고 새로 만듦", moved->string());
  replaced = true;
  // Told once it is so: a new database that cannot be made leaves the library off.
  auto fresh = open_archive_db_at(path);
  if (fresh) tell_library_rebuilt(moved->string());
  else tell_library_off(moved->string());
  return fresh;
}

std::mutex g_open_m;
std::function<void()> g_opened_later;


// `at_start`: no filing of this process can be under way yet, so the copies a crash left in
// .incoming are put in place or removed. Later (the filings reopening the library), another
// thread may be writing its copy there.
bool open_library_db(bool at_start) {
  std::lock_guard<std::mutex> one(g_open_m);
  if (archive_db()) return true;
  const fs::path path = archive_db_path();
  bool replaced = false;
  auto c = open_or_replace(path, replaced);
  if (!c) {
    L().warn("[archive] DB 열기 실패(보관함 꺼짐): {}", c.error());
    return false;
  }
  auto db = std::make_shared<ArchiveDb>(std::move(*c));
  attach_readers(*db, path);
  lv::states().manage<ArchiveDb>(db);
  if (!at_start) return true;
  if (auto placed = recover_incoming(*db); placed > 0)
    L().info("[archive] 중단된 보관 파일 {}개 복구", placed);
  return true;
}

}  // namespace

bool open_library(std::function<void()> opened_later) {
  {
    std::lock_guard<std::mutex> l(g_open_m);
    g_opened_later = std::move(opened_later);
  }
  return open_library_db(true);
}

bool reopen_library() {
  if (archive_db()) return true;
  if (!open_library_db(false)) return false;
  L().info("[archive] 보관함 DB를 다시 열었음");
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> l(g_open_m);
    hook = g_opened_later;
  }
  if (hook) hook();
  return true;
}

void start_library_background() {
  reconcile_auto_cleaned();
  spawn_thumb_backfill();
  start_auto_clean();
}

void run_thumb_backfill() {
  auto db = archive_db();
  if (!db) return;
  // First the database itself, then the files without a row: the backfill below gives the
  // images among them their thumbnails.
  check_library_health(*db);
  file_unfiled_library_files(*db);
  if (auto n = sweep_thumbnail_leftovers(*db); n > 0)
    L().info("[archive] 남은 썸네일 임시/고아 파일 {}개 정리", n);
  // Newest first, as the library window lists them: the entries on its first screen get their
  // thumbnails before the older ones (in the order of the table, the oldest came first, and a
  // window opened during a long backfill showed placeholders until its very end). Sorted after
  // the lock is let go: ordered by the database, the scan held every listing back for longer.
  struct Work {
    std::string uuid, path;
    std::int64_t created_at;
  };
  std::vector<Work> work;
  {
    auto lock = db->lock();
    if (lock.poisoned()) return;
    std::optional<sql::Statement> st;
    try {
      st.emplace(lock.conn(),
                 "SELECT uuid, archive_path, created_at FROM captures WHERE media_type = 'image' AND "
                 "deleted_at IS NULL AND (thumb_path IS NULL OR thumb_path = '')");
    } catch (const sql::SqlError& e) {
      L().warn("[archive] 썸네일 백필 준비 실패: {}", e.what());
      return;
    }
    try {
      bool more = st->step();
      while (more) {
        try {
          Work w{st->get_text(0), st->get_text(1), 0};
          // An odd time only moves the entry to the end.
          try {
            w.created_at = st->get_opt_int(2).value_or(0);
          } catch (const sql::SqlError&) {
          }
          work.push_back(std::move(w));
        } catch (const sql::SqlError& e) {
          skip_bad_row(e);
        }
        try {
          more = st->step();
        } catch (const sql::SqlError&) {
          more = false;
        }
      }
    } catch (const sql::SqlError& e) {
      L().warn("[archive] 썸네일 백필 조회 실패: {}", e.what());
      return;
    }
  }
  std::stable_sort(work.begin(), work.end(),
                   [](const Work& a, const Work& b) { return a.created_at > b.created_at; });
  std::uint64_t stored = 0;
  // One announcement a second at most: a page that reloads on each would do nothing else
  // while a large library gets its thumbnails.
  constexpr auto kAnnounceEvery = std::chrono::seconds(1);
  auto announced_at = std::chrono::steady_clock::now();
  std::optional<std::string> unannounced;
  lv::background::Scope background_work;
  for (const auto& w : work) {
    const std::string& uuid = w.uuid;
    lv::background::yield_to_capture();
    auto bytes = read_whole(w.path);
    if (!bytes || bytes->empty()) continue;
    auto thumb = thumbnail_from_bytes(*bytes, uuid);
    if (!thumb) {
      L().warn("[archive] 썸네일 백필 생성 실패 {}: {}", short_uuid(uuid), thumb.error());
      continue;
    }
    auto db2 = archive_db();
    if (!db2) return;
    std::string err;
    {
      auto lock = db2->lock();
      if (lock.poisoned()) return;
      try {
        sql::Statement up(lock.conn(), "UPDATE captures SET thumb_path = ?1 WHERE uuid = ?2");
        up.bind(1, *thumb).bind(2, uuid);
        up.run();
      } catch (const sql::SqlError& e) {
        err = e.what();
      }
    }
    if (!err.empty()) {
      L().warn("[archive] 썸네일 백필 갱신 실패: {}", err);
      continue;
    }
    ++stored;
    unannounced = uuid;
    if (auto now = std::chrono::steady_clock::now(); now - announced_at >= kAnnounceEvery) {
      announced_at = now;
      emit_capture_indexed(*std::exchange(unannounced, std::nullopt));
    }
  }
  if (unannounced) emit_capture_indexed(*unannounced);
  if (stored > 0) L().info("[archive] 썸네일 백필 완료: {}건 재생성", stored);
}

void spawn_thumb_backfill() {
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "thumb-backfill");
      // Below the interactive threads, as the recognition worker is: a backlog of thumbnails
      // must not take the processor from a library window that is opening.
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
      lv::run_guarded("thumb-backfill", [] { run_thumb_backfill(); });
    }).detach();
  } catch (const std::system_error& e) {
    L().warn("[archive] 썸네일 백필 스레드 생성 실패(계속 진행): {}", e.what());
  }
}

std::string archive_window_title() { return lv::native_title("archive_window", "Library", "보관함"); }

void open_archive_window_now() {
  static auto& W = lv::log::target("screen_capture_lib::archive_window");
  auto ws = library_context().platform.windows.own.share();
  const std::string label = "archive_window";
  if (ws->exists(label)) {
    ws->show(label);
    ws->focus(label);
    return;
  }
  lv::platform::WindowOptions o;
  o.label = label;
  o.url = "/?mode=archive";
  o.title = archive_window_title();
  o.width = 960;
  o.height = 680;
  o.min_width = 640;
  o.min_height = 480;
  o.resizable = true;
  o.decorations = true;
  o.focused = true;
  o.visible = true;
  o.view_after_commit = true;
  if (auto made = ws->create(o); !made) W.warn("[archive] build fail: {}", made.error());
}

void open_archive_window() {
  lv::tasks().spawn([] { lv::run_guarded("open_archive_window", [] { open_archive_window_now(); }); });
}

}  // namespace lv::archive
