#pragma once
// Automatic clean-up: which entries go to the trash when the library grows past its size
// threshold, the passes that move them, the statistics, and the reconciliation that takes
// back entries the user restored from the trash.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/db.h"
#include "archive/hooks.h"
#include "commands/records.h"

namespace lv::archive {

inline constexpr std::int64_t kGigabyte = 1'000'000'000LL;
inline constexpr std::int64_t kReconcileWindowMs = 2'592'000'000LL;  // 30 days

struct CleanupCandidate {
  std::string uuid;
  std::int64_t created_at = 0;
  std::int64_t size = 0;
  bool is_protected = false;
  std::string archive_path;
};

using AutoDeleteStatus = commands::AutoDeleteStatus;
std::string encode_auto_delete_status(const AutoDeleteStatus& s);

// (enabled, threshold) from the settings; (false, 0) when they cannot be read.
AutoDeleteSetting auto_delete_setting();
// The open editor session's library uuids; nullopt when its state stayed busy for 20 tries.
std::optional<std::vector<std::string>> editor_protected_uuids();

// Active entries whose file exists, with their sizes and protection.
Result<std::vector<CleanupCandidate>> scan_cleanup_candidates(
    ArchiveDb& db, const std::vector<std::string>& protected_uuids);
// The uuids to remove, oldest first, so that the total gets down to `threshold` bytes.
std::vector<std::string> select_for_cleanup(const std::vector<CleanupCandidate>& candidates,
                                            std::int64_t threshold);
Result<AutoDeleteStatus> auto_delete_status(ArchiveDb& db,
                                            const std::vector<std::string>& protected_uuids,
                                            std::int64_t threshold);

// The chosen uuids that are still active and unpinned, read again just before the move so
// a pin or deletion made during the pass wins.
Result<std::vector<std::string>> still_removable(ArchiveDb& db, const std::vector<std::string>& chosen);

// One pass on the calling thread; reports only through the log and the event.
void run_auto_clean(const std::optional<std::string>& extra_uuid);
// Starts one pass on a new detached thread.
void start_auto_clean(std::optional<std::string> extra_uuid = std::nullopt);
// The last step of indexing: a pass protecting `uuid`, when the setting is on.
void maybe_start_auto_clean_after_index(const std::string& uuid);

// The reconciliation sweep: revives auto-cleaned entries whose file is back and removes
// thumbnails of entries cleaned more than 30 days ago. Returns the revived count.
Result<std::uint64_t> sweep_auto_cleaned_rows(ArchiveDb& db, const fs::path& thumbs_dir,
                                              std::int64_t now_ms);
// Set-up step (main thread): the sweep, logged only.
void reconcile_auto_cleaned();
// Body of `archive_auto_delete_status` { thresholdGb: u32 } (run it on the blocking pool).
Result<AutoDeleteStatus> auto_delete_status_job(std::uint32_t threshold_gb);

}  // namespace lv::archive
