#pragma once
// The library's single-entry commands: deletion, pins, memos, export paths, usage,
// export and path copy. Each answers a JSON text (or nothing) or an error text that the
// command layer passes to the page unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/db.h"
#include "platform/windows.h"

namespace lv::archive {

// `delete_capture` { uuid }: soft deletion; "not found" when no active entry matched.
Status delete_capture(const std::string& uuid);
// `finalize_delete` { uuid }: moves a soft-deleted entry's file to the trash and removes
// its thumbnail. A file that could not be trashed and still exists is an error, and the
// thumbnail then stays; a file already gone counts as done.
Status finalize_delete(const std::string& uuid);

// Deletions a window left pending: a page deletes with undo and makes the deletion final
// itself, but a window closed by the window manager cannot finish that. Each soft deletion
// is noted under the calling window's label until it is restored or made final; when that
// window is destroyed the ones still noted are made final (on a task of their own).
void note_pending_deletion(const std::string& label, const std::string& uuid);
void settle_pending_deletion(const std::string& uuid);
std::vector<std::string> take_pending_deletions(const std::string& label);
// Registers the destroy handler with the window service (once, at start).
void finalize_deletions_of_closed_windows(lv::platform::WindowService& ws);

// `toggle_pin` { uuid } → the new flag.
Result<bool> toggle_pin(const std::string& uuid);
// `set_capture_memo` { uuid, memo?: string|null }.
Status set_capture_memo(const std::string& uuid, const std::optional<std::string>& memo);
// Memo normalisation: trimmed of Unicode white space; empty becomes nullopt.
std::optional<std::string> normalize_memo(const std::optional<std::string>& memo);
// `s` trimmed of leading and trailing Unicode white space; nullopt when nothing is left.
std::optional<std::string> trim_white_space(std::string_view s);
// Records where the user saved an entry; silent apart from the log. Synchronous: callers
// start it on the blocking pool (update_export_async does).
void update_export(const std::string& uuid, const std::string& export_path);
void update_export_async(std::string uuid, std::string export_path);

// `archive_usage` → {"total_bytes","threshold_bytes","over_threshold","count"}.
Result<std::string> archive_usage();

// `export_capture_as` { src, dest }: copies a library file to `dest` (replacing it).
Status export_capture_as(const std::string& src, const std::string& dest);
// `copy_capture_path` { path }: puts a library file on the clipboard, then sound and the
// "copy" toast.
Status copy_capture_path(const std::string& path);
// The clipboard step shared with `copy_capture`.
Status copy_library_file_to_clipboard(const std::string& path, bool image);

// The file's extension names an image ("png", "jpg", "jpeg", "bmp", ASCII case-insensitive).
bool is_image_path(const std::string& path);
// Checks that `path` lies inside the library folder; the canonical path, or the error
// ("path resolve: ..." / "path not allowed").
Result<fs::path> ensure_library_path(const std::string& path);

}  // namespace lv::archive
