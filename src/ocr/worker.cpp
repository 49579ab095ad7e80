#include "ocr/worker.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "archive/db.h"
#include "archive/rows.h"
#include "core/background.h"
#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/panic.h"
#include "core/state_registry.h"
#include "core/utf8.h"
#include "ocr/lines.h"
#include "ocr/log.h"
#include "ocr/recognize.h"
#include "platform/ocr.h"
#include "recording/state.h"

namespace lv::ocr {

namespace {

namespace fs = std::filesystem;

struct PendingEntry {
  std::string uuid, archive_path, media_type;
};

bool recording_now() {
  auto st = lv::states().try_get<recording::VideoRecordingState>();
  if (!st) return false;
  auto l = st->status.lock();
  if (l.poisoned()) return false;
  return *l == recording::RecordingStatus::Recording;
}

// The newest entry still waiting for recognition. A row whose values do not have their
// column's type is logged and marked failed, so it neither stops the worker nor hides the
// older entries behind it on every pass.
Result<std::optional<PendingEntry>> next_pending() {
  return archive::with_db<std::optional<PendingEntry>>([](archive::sql::Connection& c) {
    archive::sql::Statement st(c,
                               "SELECT id, uuid, archive_path, media_type FROM captures WHERE "
                               "ocr_status='pending' AND deleted_at IS NULL ORDER BY created_at DESC LIMIT 1");
    archive::sql::Statement fail(c, "UPDATE captures SET ocr_status = 'failed' WHERE id = ?1");
    for (;;) {
      st.reset();
      if (!st.step()) return std::optional<PendingEntry>();
      try {
        return std::optional<PendingEntry>(PendingEntry{st.get_text(1), st.get_text(2), st.get_text(3)});
      } catch (const archive::sql::SqlError& e) {
        archive::skip_bad_row(e);
        const std::int64_t id = st.get_int(0);
        st.reset();
        fail.reset();
        fail.bind(1, id);
        fail.run();
      }
    }
  });
}

void handle(const PendingEntry& e) {
  const std::string id = archive::short_uuid(e.uuid);
  if (e.media_type != "image") {
    store_ocr_result(e.uuid, "skipped", std::nullopt);
    L().info("[ocr] skip {} ({})", id, e.media_type);
    return;
  }
  std::vector<std::uint8_t> bytes;
  // A regular file of bounded size only: a FIFO or device in the library's place must not
  // hold the worker forever.
  if (auto read = files::read_regular_file(e.archive_path, {files::kMaxImageFileBytes}, bytes); !read) {
    L().warn("[ocr] 원본 읽기 실패 {}: {}", id, read.error().text);
    store_ocr_result(e.uuid, "failed", std::nullopt);
    return;
  }
  auto r = ocr_recognize_png(bytes);
  if (!r) {
    L().warn("[ocr] 인식 실패 {}: {}", id, r.error());
    store_ocr_result(e.uuid, "failed", std::nullopt);
    return;
  }
  std::string text = utf8::trim_white_space(r.value());
  store_ocr_result(e.uuid, "done", text);
  L().info("[ocr] done {} ({} chars)", id, utf8::code_point_count(text));
}

[[noreturn]] void run_ocr_worker() {
  // Below the interactive threads: recognition of a backlog must not slow captures down,
  // and it waits while a capture is on its road.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  background::Scope background_work;
  L().info("[ocr] 워커 시작");
  queue_earlier_readings_again();
  bool engines_loaded = false;
  for (;;) {
    std::chrono::milliseconds::rep wait_ms = kIdleWait.count();
    bool idle = false;
    run_guarded("ocr-worker pass", [&] {
      wait_ms = run_ocr_pass().count();
      idle = wait_ms == kIdleWait.count();
    });
    // The engines hold their models (tens of megabytes): kept while a backlog lasts, let go
    // of once nothing is left to read. Loading them again costs the next capture a fraction
    // of a second in the background.
    if (!idle) {
      engines_loaded = true;
    } else if (engines_loaded) {
      engines_loaded = false;
      if (auto p = platform::ocr_platform()) p->release_thread_engines();
      // What they and the captures before them freed lies in pieces too small to have been
      // mapped on their own: it goes back to the system too.
      malloc_trim(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  }
}

}  // namespace

void store_ocr_result(const std::string& uuid, const std::string& status,
                      const std::optional<std::string>& text) {
  auto db = archive::archive_db();
  if (!db) return;
  auto lock = db->lock();
  if (lock.poisoned()) return;
  try {
    archive::sql::Statement st(lock.conn(), "UPDATE captures SET ocr_text = ?1, ocr_status = ?2 WHERE uuid = ?3");
    st.bind(1, text).bind(2, status).bind(3, uuid);
    st.run();
  } catch (const archive::sql::SqlError& e) {
    lock.unlock();
    L().warn("[ocr] 상태 갱신 실패 {}: {}", archive::short_uuid(uuid), e.what());
  }
}

std::size_t queue_earlier_readings_again() {
  const fs::path marker = paths::db_dir() / kReadingMarker;
  std::error_code ec;
  if (fs::exists(marker, ec) || ec) return 0;
  auto db = archive::archive_db();
  if (!db) return 0;
  std::size_t changed = 0;
  {
    auto lock = db->lock();
    if (lock.poisoned()) return 0;
    try {
      archive::sql::Statement st(lock.conn(),
                                 "UPDATE captures SET ocr_status = 'pending' WHERE media_type = 'image' AND "
                                 "ocr_status IN ('done', 'failed')");
      st.run();
      changed = static_cast<std::size_t>(lock.conn().changes());
    } catch (const archive::sql::SqlError& e) {
      lock.unlock();
      L().warn("[ocr] 다시 읽기 표시 실패: {}", e.what());
      return 0;
    }
  }
  // Written after the rows: a failure here only means reading them once more next time.
  static constexpr char kBody[] = "images read by the one-block, profile-and-English engine with cursor blocks masked\n";
  if (int e = files::write_file_atomic(marker, kBody, sizeof kBody - 1))
    L().warn("[ocr] 다시 읽기 표시 실패: {}", std::strerror(e));
  if (changed > 0) L().info("[ocr] 이전 인식 결과 {}건 다시 인식", changed);
  return changed;
}

std::chrono::milliseconds run_ocr_pass() {
  if (recording_now()) return kRecordingPause;
  auto next = next_pending();
  if (!next) {
    L().warn("[ocr] pending 조회 실패: {}", next.error());
    return kIdleWait;
  }
  if (!*next) return kIdleWait;
  background::yield_to_capture();
  handle(**next);
  return kAfterEntry;
}

void spawn_ocr_worker() {
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "ocr-worker");
      run_guarded("ocr-worker", [] { run_ocr_worker(); });
    }).detach();
  } catch (const std::system_error& e) {
    L().warn("[ocr] 워커 스레드 생성 실패(검색 본문 비활성): {}", e.what());
  }
}

}  // namespace lv::ocr
