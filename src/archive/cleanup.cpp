/*
 * Keeps the library under its size threshold by moving old entries to the trash and marking them
 * deleted in the database. A pass in run_auto_clean collects the protected uuids, scans the active
 * entries, selects what to remove, checks the choice again, moves the files and only then marks
 * the rows. auto_delete_status uses the same scan and selection, so its pending figures match what
 * a pass with the same protection would choose. Passes run one at a time behind a shared mutex,
 * usually on a detached thread started after indexing.
 */
#include "archive/cleanup.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "archive/log.h"
#include "archive/rows.h"
#include "archive/trash.h"
#include "core/log.h"
#include "core/panic.h"

namespace lv::archive {

namespace {

std::mutex& auto_clean_lock() {
  static std::mutex m;
  return m;
}

// Carries a failed step's text out of the pass. It isn't a std::exception, so run_auto_clean needs
// a separate catch for it.
struct PassFailure {
  std::string text;
};

}  // namespace

std::string encode_auto_delete_status(const AutoDeleteStatus& s) {
  std::string out;
  commands::write(out, s);
  return out;
}

AutoDeleteSetting auto_delete_setting() {
  if (auto read = hooks().read_auto_delete) {
    if (auto s = read()) return *s;
  }
  return {false, 0};
}

std::optional<std::vector<std::string>> editor_protected_uuids() {
  auto probe = hooks().try_editor_uuids;
  // No probe means no editor to protect, which is an empty list. nullopt means the state is
  // unknown, and the caller must then delete nothing.
  if (!probe) return std::vector<std::string>{};
  // 20 tries with 10 ms between them wait about 200 ms in all before giving up.
  for (int i = 0; i < 20; ++i) {
    if (auto uuids = probe()) return uuids;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

Result<std::vector<CleanupCandidate>> scan_cleanup_candidates(
    ArchiveDb& db, const std::vector<std::string>& protected_uuids) {
  using R = Result<std::vector<CleanupCandidate>>;
  auto rows = with_locked<std::vector<CleanupScanRow>>(db, [](sql::Connection& c) {
    sql::Statement st(c, "SELECT uuid, created_at, archive_path, file_size, pinned FROM captures WHERE deleted_at IS NULL");
    return map_cleanup_scan_row(st);
  });
  if (!rows) return err(rows.error());
  const auto& list = *rows;
  const CleanupScanRow* newest = nullptr;
  // The comparison with >= lets the last row win when several share the latest time, so exactly
  // one entry is protected as the newest.
  for (const auto& r : list)
    if (!newest || r.created_at >= newest->created_at) newest = &r;
  std::vector<CleanupCandidate> out;
  out.reserve(list.size());
  for (const auto& r : list) {
    struct stat st {};
    // An entry without a reachable file frees no space, so it's neither counted nor offered.
    if (::stat(r.archive_path.c_str(), &st) != 0) continue;
    CleanupCandidate c;
    c.uuid = r.uuid;
    c.created_at = r.created_at;
    // The stored size is preferred; the size on disk fills in for rows that have none.
    c.size = r.file_size ? *r.file_size : static_cast<std::int64_t>(st.st_size);
    c.archive_path = r.archive_path;
    c.is_protected = r.pinned || (newest && r.uuid == newest->uuid) ||
                     std::find(protected_uuids.begin(), protected_uuids.end(), r.uuid) !=
                         protected_uuids.end();
    out.push_back(std::move(c));
  }
  return R(std::move(out));
}

std::vector<std::string> select_for_cleanup(const std::vector<CleanupCandidate>& candidates,
                                            std::int64_t threshold) {
  std::int64_t total = 0;
  // Protected entries count towards the total although they can't be chosen. Negative sizes count
  // as zero.
  for (const auto& c : candidates) total += std::max<std::int64_t>(c.size, 0);
  if (total <= threshold) return {};
  std::vector<const CleanupCandidate*> eligible;
  std::int64_t eligible_sum = 0;
  for (const auto& c : candidates)
    if (!c.is_protected && c.size > 0) {
      eligible.push_back(&c);
      eligible_sum += c.size;
    }
  // When removing every eligible entry still wouldn't reach the threshold, nothing is removed at
  // all. auto_delete_status reports that case as stuck.
  if (eligible.empty() || total - eligible_sum > threshold) return {};
  std::stable_sort(eligible.begin(), eligible.end(), [](const auto* a, const auto* b) {
    if (a->created_at != b->created_at) return a->created_at < b->created_at;
    // The uuid settles equal times, so the same input gives the same choice.
    return a->uuid < b->uuid;
  });
  std::vector<const CleanupCandidate*> chosen;
  for (const auto* c : eligible) {
    if (total <= threshold) break;
    chosen.push_back(c);
    total -= c->size;
  }
  std::vector<bool> keep(chosen.size(), true);
  // Gives back entries that a later, larger one made needless, newest first. Take a threshold of
  // 12, protected entries of 9 and eligible sizes 1, 2 and 8 from oldest to newest: the first loop
  // takes all three and leaves 9. Here 8 stays chosen since 9 + 8 is over 12, 2 is given back for
  // 11, and 1 for 12. Only the entry of 8 goes.
  for (std::size_t i = chosen.size(); i-- > 0;) {
    if (total + chosen[i]->size <= threshold) {
      keep[i] = false;
      total += chosen[i]->size;
    }
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < chosen.size(); ++i)
    if (keep[i]) out.push_back(chosen[i]->uuid);
  return out;
}

Result<AutoDeleteStatus> auto_delete_status(ArchiveDb& db,
                                            const std::vector<std::string>& protected_uuids,
                                            std::int64_t threshold) {
  auto cands = scan_cleanup_candidates(db, protected_uuids);
  if (!cands) return err(cands.error());
  AutoDeleteStatus s;
  for (const auto& c : *cands) s.total_bytes += std::max<std::int64_t>(c.size, 0);
  s.threshold_bytes = threshold;
  auto chosen = select_for_cleanup(*cands, threshold);
  s.pending_count = chosen.size();
  for (const auto& c : *cands)
    if (std::find(chosen.begin(), chosen.end(), c.uuid) != chosen.end()) s.pending_bytes += c.size;
  // Over the threshold with nothing to choose: what is unprotected can't bring the total down far
  // enough.
  s.stuck = s.total_bytes > threshold && s.pending_count == 0;
  auto stats = with_locked<AutoDeleteStatus>(db, [&](sql::Connection& c) {
    sql::Statement st(c, "SELECT COUNT(*), COALESCE(SUM(file_size), 0), MAX(deleted_at) FROM captures WHERE deleted_by = 'auto'");
    // An aggregate query without grouping yields one row even for an empty table, so a missing row
    // is an error and not a zero count.
    if (!st.step()) throw sql::SqlError(sql::kNoRows, SQLITE_DONE);
    AutoDeleteStatus out = s;
    out.deleted_count = st.get_int(0);
    out.deleted_bytes = st.get_int(1);
    // MAX is NULL when nothing was auto-deleted yet, hence the optional read.
    out.last_deleted_at = st.get_opt_int(2);
    return out;
  });
  return stats;
}

Result<std::vector<std::string>> still_removable(ArchiveDb& db, const std::vector<std::string>& chosen) {
  return with_locked<std::vector<std::string>>(db, [&](sql::Connection& c) {
    sql::Statement st(c, "SELECT 1 FROM captures WHERE uuid = ?1 AND deleted_at IS NULL AND pinned = 0");
    std::vector<std::string> keep;
    for (const auto& u : chosen) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      st.reset();
      st.bind(1, u);
      if (st.step()) keep.push_back(u);
    }
    return keep;
  });
}

void run_auto_clean(const std::optional<std::string>& extra_uuid) {
  AutoDeleteSetting setting = auto_delete_setting();
  if (!setting.enabled) return;
  // A second pass waits here, so two passes never choose from the same entries at once.
  std::lock_guard<std::mutex> pass(auto_clean_lock());
  auto editor = editor_protected_uuids();
  if (!editor) {
    L().info("[archive] 자동 삭제 건너뜀 — 편집창 상태 확인 불가(다음 캡처 때 다시)");
    return;
  }
  std::vector<std::string> protected_uuids = *editor;
  // The entry just indexed is protected as well, whether or not it's the newest.
  if (extra_uuid) protected_uuids.push_back(*extra_uuid);
  auto db = archive_db();
  if (!db) return;
  const std::int64_t threshold = static_cast<std::int64_t>(setting.threshold_gb) * kGigabyte;
  try {
    // Pre-check on the stored sizes: the usual pass ends here without touching the disk.
    struct Pre {
      std::int64_t total = 0, unsized = 0;
    };
    auto pre = with_locked<Pre>(*db, [](sql::Connection& c) {
      sql::Statement st(c, "SELECT COALESCE(SUM(file_size), 0), COALESCE(SUM(CASE WHEN file_size IS NULL THEN 1 ELSE 0 END), 0) FROM captures WHERE deleted_at IS NULL");
      if (!st.step()) throw sql::SqlError(sql::kNoRows, SQLITE_DONE);
      return Pre{st.get_int(0), st.get_int(1)};
    });
    if (!pre) throw PassFailure{pre.error()};
    // SUM skips NULL sizes, so the stored total is only conclusive when no row lacks one.
    // Otherwise the scan has to look at the files.
    if (pre->unsized == 0 && pre->total <= threshold) return;

    auto cands = scan_cleanup_candidates(*db, protected_uuids);
    if (!cands) throw PassFailure{cands.error()};
    auto chosen = select_for_cleanup(*cands, threshold);
    if (chosen.empty()) return;

    // Pins and deletions made since the scan win: read them again just before moving.
    auto still = still_removable(*db, chosen);
    if (!still) throw PassFailure{still.error()};
    chosen = std::move(*still);
    if (chosen.empty()) return;

    std::vector<const CleanupCandidate*> picked;
    std::vector<fs::path> paths;
    for (const auto& u : chosen)
      for (const auto& c : *cands)
        if (c.uuid == u) {
          // These pointers refer into cands, which must stay unchanged until the loop over picked
          // is done.
          picked.push_back(&c);
          paths.emplace_back(c.archive_path);
          break;
        }
    // A partial failure doesn't end the pass: the check of each path below decides which entries
    // count as moved.
    if (Status trashed = trash_paths(paths); !trashed)
      L().warn("[archive] 자동 정리 휴지통 이동 일부 실패: {}", trashed.error());

    std::vector<std::string> moved;
    std::int64_t freed = 0;
    for (const auto* c : picked) {
      // A file still in place wasn't moved, so its row stays active and a later pass can choose it
      // again.
      if (path_exists(c->archive_path)) {
        L().warn("[archive] 자동 정리 건너뜀(휴지통 이동 안 됨 — 잠김 등) {}", short_uuid(c->uuid));
        continue;
      }
      freed += c->size;
      moved.push_back(c->uuid);
    }
    if (moved.empty()) return;

    auto marked = with_locked<void>(*db, [&](sql::Connection& c) {
      sql::Transaction tx(c);
      std::int64_t now = now_epoch_ms();
      // The condition on deleted_at keeps the time and origin of a deletion made by someone else
      // in the meantime.
      sql::Statement st(c, "UPDATE captures SET deleted_at = ?1, deleted_by = 'auto' WHERE uuid = ?2 AND deleted_at IS NULL");
      for (const auto& u : moved) {
        try {
          st.reset();
          st.bind(1, now).bind(2, u);
          st.run();
        } catch (const sql::SqlError& e) {
          // Adds the short uuid to the message and keeps the SQLite code, so the log names the row
          // that failed.
          throw sql::SqlError("자동 삭제 표시 " + short_uuid(u) + ": " + e.what(), e.code);
        }
      }
      tx.commit();
    });
    if (!marked) throw PassFailure{marked.error()};
    L().info("[archive] 자동 정리(휴지통) {}개 ({:.1f} MB) — 기준 {} GB", moved.size(),
             static_cast<double>(freed) / 1'000'000.0, setting.threshold_gb);
    // One event stands for the whole pass, carrying the first moved uuid.
    emit_capture_indexed(moved.front());
  } catch (const PassFailure& f) {
    L().warn("[archive] 자동 삭제 실패: {}", f.text);
  } catch (const std::exception& e) {
    L().warn("[archive] 자동 삭제 실패: {}", e.what());
  }
}

void start_auto_clean(std::optional<std::string> extra_uuid) {
  try {
    // The uuid is moved into the thread's own closure because the detached thread outlives this
    // call.
    std::thread([extra = std::move(extra_uuid)] {
      lv::run_guarded("auto clean", [&] { run_auto_clean(extra); });
    }).detach();
  } catch (const std::system_error& e) {
    L().warn("[archive] 자동 삭제: failed to spawn thread: {}", e.what());
  }
}

void maybe_start_auto_clean_after_index(const std::string& uuid) {
  // run_auto_clean checks the setting again; asking here avoids starting a thread when clean-up is
  // off.
  if (auto_delete_setting().enabled) start_auto_clean(uuid);
}

}  // namespace lv::archive
