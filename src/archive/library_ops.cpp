/*
 * Carries out what a user does to captures in the library: delete, pin, edit the memo, record an
 * export, total the disk use, export a file, copy one to the clipboard. Deleting has two stages:
 * delete_capture only marks the row, and finalize_delete later moves the file to the trash and
 * removes the thumbnail. Between them the uuid can wait in a mutex-guarded map under a window's
 * label, and closing that window finalizes what is still there. Row access goes through with_db,
 * with events emitted after it returns. export_capture_as and copy_capture_path resolve their
 * source through ensure_library_path before handing the file work to the task runtime.
 */
#include "archive/library_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "archive/desktop.h"
#include "archive/hooks.h"
#include "archive/log.h"
#include "archive/rows.h"
#include "archive/trash.h"
#include "core/files.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/paths.h"
#include "core/task_runtime.h"
#include "output/allowed_paths.h"
#include "output/clipboard.h"
#include "output/toast.h"
#include "platform/windows.h"
#include "settings/commands.h"

namespace lv::archive {

namespace {


// Compares whole components, so /a/bc is not within /a/b, while a path equal to dir is. The test
// is purely textual: resolve links on both sides first. An empty dir must return false here, since
// the loop would otherwise run zero times and match everything.
bool is_within(const fs::path& p, const fs::path& dir) {
  if (dir.empty()) return false;
  auto pi = p.begin();
  for (auto di = dir.begin(); di != dir.end(); ++di, ++pi) {
    if (di->empty()) continue;  // trailing separator
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

// weakly_canonical resolves the part that exists and keeps the rest, so a folder not created yet
// still gives a comparable path. On an error the path comes back unresolved.
fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

// Decodes one UTF-8 code point at s[i]; returns its length (1 for a bad byte).
std::size_t next_cp(std::string_view s, std::size_t i, std::uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length; a sequence cut off by the end of the string falls back to one
  // byte, so the loop below never reads past it.
  std::size_t len = c < 0x80 ? 1 : ((c & 0xE0) == 0xC0 ? 2 : ((c & 0xF0) == 0xE0 ? 3 : ((c & 0xF8) == 0xF0 ? 4 : 1)));
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    cp = c;
    return 1;
  }
  // Strips the length bits, then adds six bits per following byte. For E3 80 80 the length is 3
  // and the mask 0x0F: 0x3, then 0xC0, then 0x3000, the ideographic space.
  cp = c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

// This is Unicode's White_Space set. Zero-width space (U+200B) is not in it, so it counts as text.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Copies src to dest through a temporary file beside dest and a rename.
Status copy_via_temp(const fs::path& src, const fs::path& dest) {
  // The checked (canonical) source: no link is expected, and only a regular file is copied,
  // so nothing can be swapped in between the check and the open.
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return err(files::os_error_text(errno));
  // Asks the open descriptor rather than the path, so the file tested is the file read. O_NONBLOCK
  // keeps the open from hanging on a FIFO, which then fails here with EINVAL.
  struct stat st {};
  int bad = ::fstat(in, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (bad) {
    ::close(in);
    return err(files::os_error_text(bad));
  }
  std::string tmpl = lv::files::temp_path_for(dest).string();
  // O_EXCL refuses a name that already exists, and 0600 keeps the half-written copy private until
  // the final mode is set.
  int out = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(in);
    return err(files::os_error_text(e));
  }
  std::vector<char> buf(1 << 16);
  int code = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    if (n == 0) break;
    const char* p = buf.data();
    // write may accept fewer bytes than asked, so the rest is offered again until the block is
    // gone.
    while (n > 0) {
      ssize_t w = ::write(out, p, static_cast<std::size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        code = errno;
        break;
      }
      p += w;
      n -= w;
    }
    if (code) break;
  }
  ::close(in);
  // fchmod sets the source's mode exactly; a mode given to open would be cut down by the umask.
  if (!code && ::fchmod(out, st.st_mode & 07777) != 0) code = errno;
  // close can report a delayed write error, so it has to come before the rename. The first error
  // is the one kept.
  if (::close(out) != 0 && !code) code = errno;
  if (!code && ::rename(tmpl.c_str(), dest.c_str()) != 0) code = errno;
  // On any failure the temporary file goes and whatever stood at dest is untouched.
  if (code) {
    ::unlink(tmpl.c_str());
    return err(files::os_error_text(code));
  }
  return Status::success();
}

}  // namespace

// Only marks the row, leaving file and thumbnail for finalize_delete. A second delete matches no
// row and returns "not found", keeping the first deletion time.
Status delete_capture(const std::string& uuid) {
  auto r = with_db<std::int64_t>([&](sql::Connection& c) {
    sql::Statement st(c, "UPDATE captures SET deleted_at = ?1 WHERE uuid = ?2 AND deleted_at IS NULL");
    st.bind(1, now_epoch_ms()).bind(2, uuid);
    st.run();
    return c.changes();
  });
  if (!r) return err(r.error());
  if (*r == 0) return err("not found");
  emit_capture_indexed(uuid);  // after the lock is released
  return Status::success();
}

namespace {

// Maps a window label to the uuids awaiting finalization. Labels with an empty set are not kept,
// and noting a uuid twice under one label still finalizes it once.
struct PendingDeletions {
  std::mutex m;
  std::map<std::string, std::set<std::string>> by_label;
};
PendingDeletions& pending_deletions() {
  static PendingDeletions p;
  return p;
}

}  // namespace

void note_pending_deletion(const std::string& label, const std::string& uuid) {
  auto& p = pending_deletions();
  std::lock_guard<std::mutex> l(p.m);
  p.by_label[label].insert(uuid);
}

// Removes the uuid from every window's set, since more than one label may hold it.
void settle_pending_deletion(const std::string& uuid) {
  auto& p = pending_deletions();
  std::lock_guard<std::mutex> l(p.m);
  for (auto it = p.by_label.begin(); it != p.by_label.end();) {
    it->second.erase(uuid);
    // erase returns the next valid iterator; stepping on from an erased one would be undefined.
    it = it->second.empty() ? p.by_label.erase(it) : std::next(it);
  }
}

// Reads and erases under one lock, so a list goes to a single caller and a second call for the
// same label gets nothing.
std::vector<std::string> take_pending_deletions(const std::string& label) {
  auto& p = pending_deletions();
  std::lock_guard<std::mutex> l(p.m);
  auto it = p.by_label.find(label);
  if (it == p.by_label.end()) return {};
  std::vector<std::string> out(it->second.begin(), it->second.end());
  p.by_label.erase(it);
  return out;
}

void finalize_deletions_of_closed_windows(lv::platform::WindowService& ws) {
  ws.on_destroyed([](const std::string& label) {
    auto uuids = take_pending_deletions(label);
    if (uuids.empty()) return;
    // The database and trash work runs as a task, so the window callback does not wait for it. A
    // failed uuid is logged and the loop goes on.
    lv::tasks().spawn([uuids = std::move(uuids)] {
      for (const auto& uuid : uuids) {
        lv::run_guarded("finalize_delete", [&] {
          if (auto st = finalize_delete(uuid); !st) L().warn("[archive] finalize_delete({}) 실패: {}", short_uuid(uuid), st.error());
        });
      }
    });
  });
}

// Acts only on a row still marked deleted, so a capture whose mark was cleared meanwhile keeps its
// file. No matching row is success, and the row itself stays.
Status finalize_delete(const std::string& uuid) {
  auto r = with_db<std::optional<std::string>>([&](sql::Connection& c) -> std::optional<std::string> {
    try {
      sql::Statement st(c, "SELECT archive_path FROM captures WHERE uuid = ?1 AND deleted_at IS NOT NULL");
      st.bind(1, uuid);
      if (!st.step()) return std::nullopt;
      return st.get_text(0);
    } catch (const sql::SqlError&) {
      return std::nullopt;  // no entry qualifies
    }
  });
  if (!r) return err(r.error());
  if (!*r) return Status::success();
  const std::string& path = **r;
  if (path_exists(path)) {
    Status trashed = trash_path(path);
    // A failed move matters only if the file is still there. Returning here also keeps the
    // thumbnail, so file and thumbnail stay together.
    if (!trashed && path_exists(path)) {
      L().warn("[archive] finalize_delete: 휴지통 이동 실패 {}: {}", short_uuid(uuid), trashed.error());
      return trashed;
    }
  }
  std::error_code ec;
  fs::remove(thumbnail_path_for(uuid), ec);
  return Status::success();
}

// 1 - pinned turns 0 into 1 and 1 into 0, so the column must hold only those values. The SELECT
// has no deleted_at test: a deleted capture reports its unchanged state, and an unknown uuid
// raises kNoRows.
Result<bool> toggle_pin(const std::string& uuid) {
  return with_db<bool>([&](sql::Connection& c) {
    {
      sql::Statement st(c, "UPDATE captures SET pinned = 1 - pinned WHERE uuid = ?1 AND deleted_at IS NULL");
      st.bind(1, uuid);
      st.run();
    }
    sql::Statement q(c, "SELECT pinned FROM captures WHERE uuid = ?1");
    q.bind(1, uuid);
    if (!q.step()) throw sql::SqlError(sql::kNoRows, SQLITE_DONE);
    return q.get_int(0) != 0;
  });
}

// A memo of nothing but white space becomes nullopt, the same as no memo.
std::optional<std::string> normalize_memo(const std::optional<std::string>& memo) {
  if (!memo) return std::nullopt;
  return trim_white_space(*memo);
}

std::optional<std::string> trim_white_space(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  // Leading white space.
  while (begin < end) {
    std::uint32_t cp;
    std::size_t n = next_cp(s, begin, cp);
    if (!is_white_space(cp)) break;
    begin += n;
  }
  // Trailing: walk forward remembering where the last non-space ended.
  std::size_t last = begin;
  // Scans forward because code points vary in length. With two spaces, "a b" and one space, begin
  // is 2 and last ends at 5, giving "a b". If all is blank, last stays at begin.
  for (std::size_t i = begin; i < end;) {
    std::uint32_t cp;
    std::size_t n = next_cp(s, i, cp);
    i += n;
    if (!is_white_space(cp)) last = i;
  }
  if (last == begin) return std::nullopt;
  return std::string(s.substr(begin, last - begin));
}

Status set_capture_memo(const std::string& uuid, const std::optional<std::string>& memo) {
  auto value = normalize_memo(memo);
  auto r = with_db<void>([&](sql::Connection& c) {
    sql::Statement st(c, "UPDATE captures SET memo = ?1 WHERE uuid = ?2 AND deleted_at IS NULL");
    st.bind(1, value).bind(2, uuid);
    st.run();
  });
  return r;
}

// Best effort: errors are logged and never reach the caller. Finding no row is only an info
// message, because an export can finish before its capture is indexed.
void update_export(const std::string& uuid, const std::string& export_path) {
  try {
    auto r = with_db<std::int64_t>([&](sql::Connection& c) {
      sql::Statement st(c, "UPDATE captures SET export_path = ?1 WHERE uuid = ?2 AND deleted_at IS NULL");
      st.bind(1, export_path).bind(2, uuid);
      st.run();
      return c.changes();
    });
    if (!r) {
      if (r.error() != kNotInitialized && r.error() != kPoisoned)
        L().warn("[archive] update_export 실패: {}", r.error());
      return;
    }
    if (*r > 0) emit_capture_indexed(uuid);
    else L().info("[archive] update_export: 행 없음(인덱싱 전) {}", short_uuid(uuid));
  } catch (const std::exception& e) {
    L().warn("[archive] update_export 실패: {}", e.what());
  }
}

// Both strings move into the task, so nothing refers to the caller's data once this returns.
void update_export_async(std::string uuid, std::string export_path) {
  lv::tasks().blocking().post([uuid = std::move(uuid), path = std::move(export_path)] {
    update_export(uuid, path);
  });
}

// Counts only captures whose file exists. The threshold stays at 10 when no hook is set or it
// yields no settings.
Result<std::string> archive_usage() {
  std::int64_t threshold_gb = 10;
  if (auto read = hooks().read_auto_delete) {
    if (auto s = read()) threshold_gb = s->threshold_gb;
  }
  struct Sums {
    std::int64_t total = 0, count = 0;
  };
  // A batch of rows at a time under the lock, their files looked up after it: summing a
  // large library never holds the library window's listings back for the whole count.
  constexpr std::int64_t kBatch = 2000;
  Sums s;
  FileProbe probe;
  std::int64_t after = -1;
  for (;;) {
    std::vector<std::string> paths;
    std::vector<std::int64_t> sizes;
    auto read = with_db<std::int64_t>([&](sql::Connection& c) {
      sql::Statement st(c,
                        "SELECT id, archive_path, file_size FROM captures WHERE deleted_at IS NULL AND id > ?1 "
                        "ORDER BY id LIMIT ?2");
      st.bind(1, after).bind(2, kBatch);
      std::int64_t rows = 0;
      while (st.step()) {
        ++rows;
        // Advanced before the columns that may throw, so a bad row is passed over and not met
        // again in the next batch.
        after = st.get_int(0);
        try {
          std::string path = st.get_text(1);
          // Both columns are read before paths grows, and get_text comes first, so a throw from
          // either leaves the two vectors equally long.
          sizes.push_back(st.get_opt_int(2).value_or(0));
          paths.push_back(std::move(path));
        } catch (const sql::SqlError& e) {
          skip_bad_row(e);
        }
      }
      return rows;
    });
    if (!read) return err(read.error());
    auto found = probe.exists_all(paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (!found[i]) continue;
      s.count += 1;
      s.total += sizes[i];
    }
    // Skipped rows count too, so a bad row cannot make a full batch look like the last. 4500 rows
    // give 2000, 2000 and 500, then stop.
    if (*read < kBatch) break;
  }
  // Decimal gigabytes: 10 becomes 10,000,000,000 bytes. Exactly that much is not yet over.
  std::int64_t threshold = threshold_gb * 1'000'000'000LL;
  std::string out = "{\"total_bytes\":" + std::to_string(s.total) +
                    ",\"threshold_bytes\":" + std::to_string(threshold) +
                    ",\"over_threshold\":" + (s.total > threshold ? "true" : "false") +
                    ",\"count\":" + std::to_string(s.count) + "}";
  return Result<std::string>(out);
}

// Judges by name alone: "Shot.PNG" gives "png" and true. No extension, or a bare final dot, gives
// false.
bool is_image_path(const std::string& path) {
  fs::path p(path);
  std::string ext = p.extension().string();
  if (ext.size() < 2) return false;
  ext = ext.substr(1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "bmp";
}

Result<fs::path> ensure_library_path(const std::string& path) {
  using R = Result<fs::path>;
  lv::output::AllowedRoots roots;
  roots.roots.push_back(lv::output::library_root());
  roots.denied = {lv::paths::db_dir(), lv::paths::webview_data_dir()};
  auto r = lv::output::ensure_allowed_file(path, roots);
  if (!r) return err(r.error());
  return R(*r);
}

// Empty bases are skipped before a name is appended, since the result would be a relative path.
// The executable is a file, which is_within matches by equality.
static std::vector<fs::path> own_locations() {
  std::vector<fs::path> out;
  if (auto c = lv::paths::app_config_dir()) out.push_back(*c);  // settings.json
  for (fs::path p : {lv::paths::app_data_dir(), lv::paths::capture_cache_dir(), lv::output::library_root()})
    if (!p.empty()) out.push_back(p);
  if (fs::path s = lv::paths::state_home(); !s.empty()) out.push_back(s / "Lumivane");  // logs
  if (fs::path l = lv::paths::logs_dir(); !l.empty()) out.push_back(l);
  if (fs::path r = lv::paths::runtime_dir(); !r.empty()) out.push_back(r / "lumivane");
  if (fs::path e = lv::paths::executable(); !e.empty()) {
    out.push_back(e);
    out.push_back(e.parent_path() / "resources");
  }
  return out;
}

Status export_capture_as(const std::string& src, const std::string& dest) {
  auto source = ensure_library_path(src);
  if (!source) return err(source.error());
  // c_str() ends at the first NUL, so the name opened would differ from the name checked.
  if (lv::files::has_nul(dest)) return err(lv::files::kNulInPath);
  fs::path d = fs::path(dest);
  if (d.empty() || !d.is_absolute() || !d.has_filename()) return err("path not allowed");
  // The destination's folder must exist (no folder is created); resolve it to compare.
  std::error_code ec;
  fs::path dir = fs::canonical(d.parent_path(), ec);
  if (ec) return err("export copy: " + files::os_error_text(ec.value()));
  // The last component stays unresolved: if it is a link, the rename replaces the link, not the
  // file it points to.
  fs::path target = dir / d.filename();
  {
    struct stat a {
    }, b{};
    // Equal device and inode mean the same file, even through a hard link or symbolic link, which
    // the path text would not show.
    if (::stat(target.c_str(), &b) == 0 && ::stat(source->c_str(), &a) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      return err("path not allowed");
    // Refused before any bytes are copied; otherwise the rename would fail only at the end.
    if (::lstat(target.c_str(), &b) == 0 && S_ISDIR(b.st_mode))
      return err("export copy: " + files::os_error_text(EISDIR));
  }
  // The program's own files and folders are never overwritten by an export.
  for (const fs::path& own : own_locations()) {
    // The library root is among these, so exporting into the library is refused as well.
    if (is_within(target, canonical_or_self(own))) return err("path not allowed");
  }
  Status copied;
  try {
    fs::path from = *source;
    copied = lv::tasks().block_on([from, target] { return copy_via_temp(from, target); });
  } catch (const std::exception& e) {
    return err(std::string("export task join: ") + e.what());
  } catch (...) {
    return err("export task join: task failed");
  }
  if (!copied) return err("export copy: " + copied.error());
  L().info("[archive] export_as {} → {}", src, dest);
  return Status::success();
}

// Does not check the path itself; copy_capture_path does that first. Sound and toast follow only a
// successful copy.
Status copy_library_file_to_clipboard(const std::string& path, bool image) {
  // A local copy, so the defaults filled in below do not change the shared hooks.
  auto h = hooks();
  AppContext& ctx = library_context();
  if (!h.copy_to_clipboard) {
    // Library copies go on the clipboard without file references when they are images.
    h.copy_to_clipboard = [clip = ctx.platform.desktop.clipboard](const std::string& p, bool img) -> Status {
      return img ? lv::output::copy_image_file_to_clipboard(*clip, p, false)
                 : lv::output::copy_file_to_clipboard(*clip, p);
    };
  }
  if (!h.show_toast) h.show_toast = [](const std::string& kind, const std::string& p) { lv::output::show_toast(kind, p); };
  Status copied;
  try {
    copied = lv::tasks().block_on([fn = h.copy_to_clipboard, path, image] { return fn(path, image); });
  } catch (const std::exception& e) {
    return err(std::string("clipboard task join: ") + e.what());
  } catch (...) {
    return err("clipboard task join: task failed");
  }
  if (!copied) return copied;
  settings::play_capture_sound(ctx);
  if (h.show_toast) {
    try {
      h.show_toast("copy", "");
    } catch (...) {
      // A toast that cannot be shown does not undo the copy.
    }
  }
  return Status::success();
}

Status copy_capture_path(const std::string& path) {
  auto p = ensure_library_path(path);
  if (!p) return err(p.error());
  // The path that was checked is the path copied, never the page's spelling of it.
  const std::string checked = p->string();
  return copy_library_file_to_clipboard(checked, is_image_path(checked));
}

}  // namespace lv::archive
