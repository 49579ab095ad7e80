/*
 * Brings automatically cleaned-up rows back in line with the files on disk. The sweep reads the
 * candidate rows under the database lock, checks their files with the lock released, then takes
 * the lock again to write the outcome in one transaction. One caller only logs the result; the
 * other sweeps first and then computes the auto-delete status, so revived rows are already back
 * when it is read.
 */
#include <sys/stat.h>

#include "archive/cleanup.h"
#include "archive/log.h"
#include "archive/rows.h"
#include "core/log.h"

namespace lv::archive {

Result<std::uint64_t> sweep_auto_cleaned_rows(ArchiveDb& db, const fs::path& thumbs_dir,
                                              std::int64_t now_ms) {
  using R = Result<std::uint64_t>;
  // A row deleted exactly at the cutoff still counts as recent: the query uses >= and the loop
  // below uses <.
  const std::int64_t cutoff = now_ms - kReconcileWindowMs;
  auto rows = with_locked<std::vector<AutoCleanedRow>>(db, [&](sql::Connection& c) {
    sql::Statement st(c,
                      "SELECT uuid, archive_path, thumb_path, deleted_at FROM captures "
                      "WHERE deleted_by = 'auto' AND deleted_at IS NOT NULL "
                      "AND (deleted_at >= ?1 OR thumb_path IS NOT NULL)");
    st.bind(1, cutoff);
    return map_auto_cleaned_row(st);
  });
  if (!rows) return err(rows.error());

  // File checks without the lock.
  std::vector<std::pair<std::string, bool>> revive;
  // Past the window a row is no longer revived, only its thumbnail goes. Clearing thumb_path also
  // keeps the row out of the next sweep's query.
  std::vector<std::string> clear_thumb;
  for (const auto& r : *rows) {
    fs::path thumb = thumbs_dir / (r.uuid + ".jpg");
    if (r.deleted_at < cutoff) {
      if (!r.thumb_path) continue;
      std::error_code ec;
      fs::remove(thumb, ec);
      clear_thumb.push_back(r.uuid);
    } else if (path_exists(r.archive_path)) {
      // The thumbnail may be gone although the file is back; the flag then makes the update drop
      // thumb_path instead of leaving it dangling.
      revive.emplace_back(r.uuid, path_exists(thumb.string()));
    }
  }
  if (revive.empty() && clear_thumb.empty()) return R(0);

  auto done = with_locked<void>(db, [&](sql::Connection& c) {
    sql::Transaction tx(c, "BEGIN DEFERRED");
    // Only rows still marked by the clean-up: a user's later deletion or a restore wins.
    sql::Statement up(c,
                      "UPDATE captures SET deleted_at = NULL, deleted_by = NULL, "
                      "thumb_path = CASE WHEN ?2 THEN thumb_path ELSE NULL END "
                      "WHERE uuid = ?1 AND deleted_by = 'auto'");
    for (const auto& [uuid, has_thumb] : revive) {
      // SQLite takes new bindings only after a reset, so each round starts with one.
      up.reset();
      up.bind(1, uuid).bind(2, static_cast<std::int64_t>(has_thumb ? 1 : 0));
      up.run();
    }
    sql::Statement clr(c, "UPDATE captures SET thumb_path = NULL WHERE uuid = ?1 AND deleted_by = 'auto'");
    for (const auto& uuid : clear_thumb) {
      clr.reset();
      clr.bind(1, uuid);
      clr.run();
    }
    tx.commit();
  });
  if (!done) return err(done.error());
  return R(revive.size());
}

void reconcile_auto_cleaned() {
  try {
    auto db = archive_db();
    if (!db) return;
    auto r = sweep_auto_cleaned_rows(*db, thumbnails_dir(), now_epoch_ms());
    if (!r) L().warn("[archive] 자동 정리 뒷정리 실패: {}", r.error());
    else if (*r > 0) L().info("[archive] 휴지통에서 되살린 자동 정리 캡처 {}개 보관함 복귀", *r);
  } catch (const std::exception& e) {
    L().warn("[archive] 자동 정리 뒷정리 실패: {}", e.what());
  }
}

Result<AutoDeleteStatus> auto_delete_status_job(std::uint32_t threshold_gb) {
  auto editor = editor_protected_uuids().value_or(std::vector<std::string>{});
  auto db = archive_db();
  if (!db) return err(kNotInitialized);
  // A failed sweep does not stop the status from being answered.
  auto r = sweep_auto_cleaned_rows(*db, thumbnails_dir(), now_epoch_ms());
  if (r && *r > 0) {
    L().info("[archive] 휴지통에서 되살린 자동 정리 캡처 {}개 보관함 복귀", *r);
    // Sent once per sweep, however many rows came back.
    emit_capture_indexed("");
  }
  return auto_delete_status(*db, editor, static_cast<std::int64_t>(threshold_gb) * kGigabyte);
}

}  // namespace lv::archive
