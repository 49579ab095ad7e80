#pragma once
// The library view's commands: the listing with its search, restoring a deleted entry,
// copying an entry and showing it in the preview window.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "archive/db.h"

namespace lv::archive {

// ---- listing ---------------------------------------------------------------------------

// The order of a listing: newest first (the default), largest file first, oldest first.
enum class ListOrder {
  newest,
  largest,
  oldest
};
// "newest", "largest", "oldest"; none for anything else.
std::optional<ListOrder> list_order_named(const std::string& name);

struct ListQuery {
  std::optional<std::string> media_type;
  bool pinned_only = false;
  std::optional<std::string> search;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  // Narrowing a large library on the native side, so a page asks for one screen at a time.
  std::optional<std::string> source_app = std::nullopt;
  std::optional<std::int64_t> since = std::nullopt;  // created_at at least this
  ListOrder order = ListOrder::newest;
};

using SqlParam = std::variant<std::string, std::int64_t>;

// The statement text and its parameters in placeholder order (?1, ?2, ...).
struct ListStatement {
  std::string sql;
  std::vector<SqlParam> params;
  std::int64_t limit = 1;  // the most rows it lists
};

// `walk_index`: the form that walks the time index for the page's ids first (cheaper when a
// search matches many entries).
ListStatement build_list_statement(const ListQuery& q, bool walk_index = false);

// The longest search text, in characters, that a listing takes (the page keeps the same
// limit in its search box); a longer one is refused with a message in the interface's
// language.
inline constexpr std::size_t kMaxSearchChars = 1000;

// `list_captures` → JSON array of CaptureRow, newest first.
Result<std::string> list_captures(const ListQuery& q);

// `library_summary` → {"matched","total","pinned","sources":[{"app","count"}]}: how many
// entries the query's filters keep, and over every entry its search keeps (the filters left
// out) the number, the pinned ones and the source applications, most frequent first (ties:
// the one with the newest entry first). The query's paging and order are not used.
Result<std::string> library_summary(const ListQuery& q);

// ---- single entries --------------------------------------------------------------------

// `restore_capture` { uuid }: clears the deletion stamp; "not found: Query returned no rows"
// when no entry has the uuid. Announces "capture-indexed" with the uuid.
Status restore_capture(const std::string& uuid);

// `copy_capture` { uuid }: the entry's file on the clipboard (an image as pixels, anything
// else as a file reference), then sound and the "copy" toast.
Status copy_capture(const std::string& uuid);

// ---- preview window --------------------------------------------------------------------

// RFC 4648 section 5 Base64 of the bytes, with "=" padding.
std::string base64_url(std::string_view bytes);

struct PreviewAddress {
  std::string url;
  std::string title;
};

// The preview page's address for a saved file. `clipboard`: the copy's outcome, none when no
// copy was tried. `kind`: "gif", "image", anything else counts as "mp4". The size is the
// file's current length (0 when it cannot be read).
PreviewAddress saved_preview_address(const std::string& path, std::optional<bool> clipboard,
                                     const std::string& kind, std::optional<std::uint64_t> duration_ms,
                                     std::optional<std::string> uuid);

// The preview page's address for a failed recording: the stage and the error, Base64.
PreviewAddress failed_preview_address(const std::string& stage, const std::string& error);

// Shows the one preview window at `url`: built when missing, else sent to the address and
// brought forward. Returns at once; the work runs as a task.
void open_preview_window(const PreviewAddress& a);
void open_preview_window_now(const PreviewAddress& a);
// The preview of a saved file (a finished recording, a library entry) or of a failed
// recording; both return at once.
void open_saved_preview(const std::string& path, std::optional<bool> clipboard, const std::string& kind,
                        std::optional<std::uint64_t> duration_ms, std::optional<std::string> uuid);
void open_failed_preview(const std::string& stage, const std::string& error);
// A new preview window gets the program's icon through the hooks given with the library's
// context (archive/hooks.h).

// `open_capture_in_preview` { uuid }: the entry in the preview window; answers once the
// window work has been started.
Status open_capture_in_preview(const std::string& uuid);

}  // namespace lv::archive
