/*
 * Turns files on disk back into library rows and repairs a damaged database. check_library_health
 * probes the search index first and the whole file second; damage leads to
 * recover_damaged_database, which swaps in an empty database and calls file_unfiled_library_files
 * to fill it. That scan gathers the paths the rows and the unfinished filings name, walks the
 * month folders, and lets read_found_file take time, size and duration from what is left. Rows can
 * change while it walks, so each file is checked again under the database lock just before its
 * insert.
 */
#include "archive/filing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "archive/index.h"
#include "archive/log.h"
#include "core/files.h"
#include "core/log.h"
#include "core/uuid.h"
#include "imaging/image.h"

namespace lv::archive {

namespace {

// Reads exactly `n` bytes at `at`.
bool read_at(int fd, std::uint64_t at, void* out, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
    // An interrupted call is tried again, while 0 means the file ended before `n` bytes came: that
    // fails, and `out` may then be partly filled.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r, at += static_cast<std::uint64_t>(r), n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::uint32_t be32(const std::uint8_t* p) {
  // Each byte is widened before its shift, as a byte of 0x80 or more moved up 24 places would not
  // fit a signed int. Bytes 00 00 03 E8 give 1000.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4); }

// Offsets count from the start of the file: `body` is the first byte after the header, `end` one
// past the box. The fifth byte of `type` stays zero so that strcmp works on it.
struct Box {
  std::uint64_t body = 0, end = 0;
  char type[5] = {};
};

// The box at `at` within [.., limit); none when it does not fit.
std::optional<Box> box_at(int fd, std::uint64_t at, std::uint64_t limit) {
  std::uint8_t h[16];
  if (at + 8 > limit || !read_at(fd, at, h, 8)) return std::nullopt;
  Box b;
  std::memcpy(b.type, h + 4, 4);
  std::uint64_t size = be32(h);
  b.body = at + 8;
  // A size field of 1 means the real size follows in 64 bits, which makes the header 16 bytes
  // long; 0 means the box runs to the limit.
  if (size == 1) {
    if (at + 16 > limit || !read_at(fd, at + 8, h + 8, 8)) return std::nullopt;
    size = be64(h + 8);
    b.body = at + 16;
  } else if (size == 0) {
    size = limit - at;
  }
  // A size of 4 would put the end inside the box's own 8-byte header, so it is refused like a box
  // reaching past its parent.
  if (size < b.body - at || at + size > limit) return std::nullopt;
  b.end = at + size;
  return b;
}

// "Lumivane-YYYYMMDD-HHMMSS..." as local time, in milliseconds.
std::optional<std::int64_t> time_from_name(const std::string& name) {
  static const std::string prefix = "Lumivane-";
  // The 15 characters are 8 for the date, a hyphen and 6 for the time; whatever follows, such as
  // "-001" for a second capture in the same second, is ignored.
  if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + 15) return std::nullopt;
  const std::string t = name.substr(prefix.size(), 15);
  struct tm tm {};
  if (!strptime(t.c_str(), "%Y%m%d-%H%M%S", &tm)) return std::nullopt;
  // Lets mktime find out whether daylight saving applied on that date; the zero left by the
  // initialiser would claim it did not and shift summer times.
  tm.tm_isdst = -1;
  time_t secs = mktime(&tm);
  if (secs == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(secs) * 1000;
}

struct Kind {
  const char* folder;
  const char* media_type;
  const char* ext;
};
constexpr Kind kKinds[] = {{"Images", "image", ".png"}, {"Videos", "video", ".mp4"}, {"GIFs", "gif", ".gif"}};

}  // namespace

// Never fails as a whole: what cannot be read leaves the duration unset and the sizes 0, and the
// caller files the video all the same.
Mp4Info read_mp4_info(const fs::path& file) {
  Mp4Info out;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return out;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Top-level boxes, then the movie box's: only their headers and two small boxes are read.
  for (std::uint64_t at = 0; at < size;) {
    auto b = box_at(fd, at, size);
    if (!b) break;
    if (std::strcmp(b->type, "moov") == 0) {
      for (std::uint64_t in = b->body; in < b->end;) {
        auto c = box_at(fd, in, b->end);
        if (!c) break;
        std::uint8_t v[32];
        if (std::strcmp(c->type, "mvhd") == 0 && read_at(fd, c->body, v, 1)) {
          std::uint64_t timescale = 0, duration = 0;
          // Version 1 stores its two dates in 64 bits, which moves the timescale from byte 12 to
          // 20 and the duration from 16 to 24. A timescale of 30000 with a duration of 90000 gives
          // 3000 ms.
          if (v[0] == 1 && read_at(fd, c->body, v, 32)) {
            timescale = be32(v + 20), duration = be64(v + 24);
          } else if (v[0] == 0 && read_at(fd, c->body, v, 20)) {
            timescale = be32(v + 12), duration = be32(v + 16);
          }
          // The bound keeps the product with 1000 below 2^60, inside 64 bits, and a zero timescale
          // would divide by zero.
          if (timescale > 0 && duration != ~0ull && duration < (1ull << 50))
            out.duration_ms = duration * 1000 / timescale;
        } else if (std::strcmp(c->type, "trak") == 0 && out.width == 0) {
          // A track without a picture, such as sound, has width 0, so the search goes on with the
          // next track until one gives a width.
          for (std::uint64_t t = c->body; t < c->end;) {
            auto k = box_at(fd, t, c->end);
            if (!k) break;
            if (std::strcmp(k->type, "tkhd") == 0 && read_at(fd, k->body, v, 1)) {
              // width and height are the last 8 bytes, 16.16 fixed point
              std::uint8_t wh[8];
              // 84 bytes is the shorter, version 0 form. Counting back from the end serves both
              // versions, and the shift drops the fraction: 0x07800000 becomes 1920.
              if (k->end - k->body >= 84 && read_at(fd, k->end - 8, wh, 8)) {
                out.width = be32(wh) >> 16;
                out.height = be32(wh + 4) >> 16;
              }
            }
            t = k->end;
          }
        }
        in = c->end;
      }
      break;
    }
    // Jumps over the box by its size alone, so the media data of a long recording is not read.
    at = b->end;
  }
  ::close(fd);
  return out;
}

std::optional<FoundFile> read_found_file(const fs::path& file, const std::string& media_type) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is refused even when it points to a regular
  // file.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FoundFile f;
  f.media_type = media_type;
  f.file_size = static_cast<std::int64_t>(st.st_size);
  f.created_at_ms = time_from_name(file.filename().string())
                        .value_or(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
  std::vector<std::uint8_t> head;
  (void)lv::files::read_regular_head(file, 32, head);
  std::span<const std::uint8_t> h(head.data(), head.size());
  if (media_type == "image") {
    if (auto s = lv::imaging::png_size(h)) {
      // A negative size would turn into a huge unsigned number, so it becomes 0, the value for an
      // unknown size.
      f.width = static_cast<std::uint32_t>(std::max(0, s->first));
      f.height = static_cast<std::uint32_t>(std::max(0, s->second));
    }
  } else if (media_type == "gif") {
    if (head.size() >= 10 && lv::imaging::is_gif(h)) {
      // GIF sizes are little-endian, unlike those in MP4 boxes: bytes 80 07 give 128 + 7 * 256 =
      // 1920.
      f.width = static_cast<std::uint32_t>(head[6] | head[7] << 8);
      f.height = static_cast<std::uint32_t>(head[8] | head[9] << 8);
    }
    double secs = lv::imaging::gif_file_duration_secs(file);
    // Rounds to the nearest millisecond: 0.0667 s becomes 67. A duration of zero or less stays
    // unset.
    if (secs > 0) f.duration_ms = static_cast<std::uint64_t>(secs * 1000.0 + 0.5);
  } else {
    Mp4Info m = read_mp4_info(file);
    f.duration_ms = m.duration_ms;
    f.width = m.width;
    f.height = m.height;
  }
  return f;
}

namespace {

// Long reads of the start run on a connection of their own: neither the filings nor the
// library window's listings wait for them.
template <class R, class F>
Result<R> read_on_own_connection(ArchiveDb& db, F&& fn) {
  // The shared connection is used only when no reader can be opened. An error inside `fn` is
  // returned instead of tried again there, so `fn` runs at most once and may collect into its
  // caller's variables.
  if (auto own = open_archive_reader_at(archive_db_path())) {
    try {
      return Result<R>(fn(*own));
    } catch (const sql::SqlError& e) {
      return err(e.what());
    }
  }
  return with_locked<R>(db, std::forward<F>(fn));
}

}  // namespace

namespace {

// Works on the text alone and resolves no links: "/h//Images/./a.png" becomes "/h/Images/a.png".
std::string normal_text(const fs::path& p) { return p.lexically_normal().native(); }

// Inode numbers are unique only within one file system, so the device belongs to the identity.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};
struct FileIdHash {
  std::size_t operator()(const FileId& f) const { return std::hash<std::uint64_t>()(f.ino * 1000003u ^ f.dev); }
};

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  // stat follows links, unlike the lstat above: a file reached through a linked folder must give
  // the same id as by its direct path.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace

std::size_t file_unfiled_library_files(ArchiveDb& db) {
  // Every file the rows name, deleted entries too: their files are not new. Compared in
  // their normal form ("//" and "." left out, as a home folder given with a trailing "/"
  // makes them), and, for a file that matches no text, by the file itself.
  std::vector<std::string> named;
  auto known = read_on_own_connection<std::unordered_set<std::string>>(db, [&](sql::Connection& c) {
    std::unordered_set<std::string> out;
    sql::Statement st(c, "SELECT archive_path FROM captures");
    while (st.step())
      if (!st.is_null(0)) {
        // A path that cannot be read as text costs only its own row; an error from step() still
        // ends the whole read.
        try {
          named.push_back(st.get_text(0));
          out.insert(normal_text(named.back()));
        } catch (const sql::SqlError&) {
        }
      }
    return out;
  });
  // Without the full list of named files, filed ones would look new and get a second row, so
  // nothing is filed this time.
  if (!known) {
    L().warn("[archive] 보관 파일 확인 건너뜀: {}", known.error());
    return 0;
  }
  for (const auto& p : pending_filing_paths()) known->insert(normal_text(p));
  // The files the rows name, read only when some file matches no row by its text (a home
  // folder reached through a link): the library is large, and that is rare.
  std::optional<std::unordered_set<FileId, FileIdHash>> ids;
  auto named_by_a_row = [&](const fs::path& p) {
    if (known->count(normal_text(p))) return true;
    // Built once, at the first file that matches no text, then kept for the rest of the scan. Rows
    // whose file is gone add no id.
    if (!ids) {
      ids.emplace();
      for (const auto& n : named)
        if (auto id = file_id(n)) ids->insert(*id);
    }
    auto id = file_id(p.native());
    return id && ids->count(*id) > 0;
  };
  const fs::path root = output::library_root();
  std::size_t filed = 0;
  std::string last_uuid;
  for (const auto& kind : kKinds) {
    const fs::path dir = root / kind.folder;
    std::error_code ec;
    // A kind folder that is itself a link is not entered; symlink_status does not follow it.
    if (!fs::is_directory(fs::symlink_status(dir, ec)) || !lv::files::check_own_folder(dir)) continue;
    std::vector<fs::path> months;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      if (!it->is_symlink(sec) && it->is_directory(sec)) months.push_back(it->path());
    }
    std::sort(months.begin(), months.end());
    for (const auto& month : months) {
      std::vector<fs::path> found;
      for (fs::directory_iterator it(month, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        std::error_code sec;
        if (name.empty() || name[0] == '.' || p.extension() != kind.ext || it->is_symlink(sec) ||
            !it->is_regular_file(sec))
          continue;
        if (!named_by_a_row(p)) found.push_back(p);
      }
      // Directory order is arbitrary. Sorted by name, which starts with the time for the library's
      // own files, a month's rows get their ids in time order.
      std::sort(found.begin(), found.end());
      for (const auto& p : found) {
        auto info = read_found_file(p, kind.media_type);
        if (!info) continue;
        const std::string uuid = lv::uuid_v4();
        // The checks and the insert share one hold of the lock, so no row can come in between
        // through this connection. False means the file was left to its owner, which is no
        // failure.
        auto r = with_locked<bool>(db, [&](sql::Connection& c) {
          // A filing of this process may have placed or named it since the scan began.
          if (filing_holds(p)) return false;
          sql::Statement q(c, "SELECT 1 FROM captures WHERE archive_path = ?1");
          q.bind(1, std::string_view(p.native()));
          if (q.step()) return false;
          sql::Statement st(c,
                            "INSERT INTO captures (uuid, media_type, created_at, archive_path, file_size, width, "
                            "height, duration_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
          st.bind(1, uuid).bind(2, info->media_type).bind(3, info->created_at_ms);
          st.bind(4, std::string_view(p.native())).bind(5, info->file_size);
          st.bind(6, static_cast<std::int64_t>(info->width)).bind(7, static_cast<std::int64_t>(info->height));
          // An unknown duration is stored as NULL, while an unknown width or height goes in as 0.
          if (info->duration_ms) st.bind(8, static_cast<std::int64_t>(*info->duration_ms));
          else st.bind_null(8);
          st.run();
          return true;
        });
        if (!r) {
          L().warn("[archive] 보관 파일 등록 실패 {}: {}", p.string(), r.error());
          return filed;  // the next start tries again
        }
        if (*r) {
          ++filed;
          last_uuid = uuid;
        }
      }
    }
  }
  if (filed > 0) {
    L().info("[archive] 행이 없던 보관 파일 {}개를 보관함에 넣음", filed);
    // One signal, carrying the last uuid, stands for the whole scan instead of one for each file.
    emit_capture_indexed(last_uuid);
  }
  return filed;
}

namespace {

std::mutex& recovery_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// Callers take turns. One that waited finds the new database passing the check, leaves `aside`
// empty and returns success without a second scan.
Status recover_damaged_database(ArchiveDb& db) {
  std::lock_guard<std::mutex> one(recovery_mutex());
  const fs::path path = archive_db_path();
  Status out = Status::success();
  fs::path aside;
  db.replace_with([&](sql::Connection& writer, sql::Connection** readers) {
    // Still damaged? Another filing may have replaced it already.
    try {
      sql::Statement st(writer, "PRAGMA quick_check(1)");
      if (st.step() && !st.is_null(0) && st.get_text(0) == "ok") return;
    } catch (const sql::SqlError& e) {
      // An error such as a busy database proves no damage, so the file stays where it is and the
      // error goes to the caller.
      if (!is_damaged_file_error(e.code)) {
        out = err(e.what());
        return;
      }
    }
    // The move comes first because the new database is opened at the same path, where the damaged
    // file would otherwise be opened again.
    auto moved = move_damaged_aside(path);
    if (!moved) {
      out = err(moved.error());
      return;
    }
    auto fresh = open_archive_db_at(path);
    if (!fresh) {
      // No new file: the old one comes back, so the connections stay usable.
      (void)::rename(moved->c_str(), path.c_str());
      // The write-ahead log and its shared memory file belong to the database and must return with
      // it. Either may not exist, so a failed rename is ignored.
      for (const char* side : {"-wal", "-shm"})
        (void)::rename((moved->string() + side).c_str(), (path.string() + side).c_str());
      out = err(fresh.error());
      return;
    }
    aside = *moved;
    writer = std::move(*fresh);
    // The old readers still have the moved file open. One that cannot be opened anew becomes an
    // empty connection rather than going on with old rows.
    for (int i = 0; i < 2; ++i) {
      auto r = open_archive_reader_at(path);
      *readers[i] = r ? std::move(*r) : sql::Connection();
    }
  });
  if (!out) return out;
  if (!aside.empty()) {
    L().warn("[archive] 손상된 DB를 {}(으)로 옮기고 새로 만듦", aside.string());
    // Runs after the swap, since the scan reads and writes through `db` and must meet the new
    // connections.
    if (auto n = file_unfiled_library_files(db); n > 0) L().info("[archive] 새 DB에 보관 파일 {}개 다시 등록", n);
    tell_library_rebuilt(aside.string());
  }
  return Status::success();
}

bool search_index_broken(sql::Connection& c) {
  // A damaged index may still answer for a word it never held, so the probe is a real one:
  // the start of what the newest row holds must find that row.
  struct Probe {
    const char* table;
    const char* text;
  };
  // COALESCE takes the first column that is not NULL: without a title, an app named "Files" gives
  // the probe "Fil".
  for (const Probe& p : {Probe{"captures_fts", "COALESCE(source_title, source_app, memo, ocr_text)"},
                         Probe{"captures_path_fts", "export_path"}}) {
    try {
      sql::Statement row(c, std::string("SELECT id, substr(") + p.text + ", 1, 3) FROM captures WHERE length(" + p.text +
                                ") >= 3 ORDER BY id DESC LIMIT 1");
      // With no text to look for, a made-up word is searched; only whether the query throws
      // counts, not what it finds.
      if (!row.step()) {
        sql::Statement any(c, std::string("SELECT rowid FROM ") + p.table + " WHERE " + p.table + " MATCH '\"lvq\"' LIMIT 1");
        (void)any.step();
        continue;
      }
      const std::int64_t id = row.get_int(0);
      std::string phrase = "\"";
      // Inside a quoted phrase a quote is written twice: a"b is searched as "a""b". Left single,
      // it would end the phrase and break the query.
      for (char ch : row.get_text(1)) phrase += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      phrase += '"';
      sql::Statement st(c, std::string("SELECT 1 FROM ") + p.table + " WHERE " + p.table + " MATCH ?1 AND rowid = ?2");
      st.bind(1, phrase).bind(2, id);
      if (!st.step()) return true;
    } catch (const sql::SqlError& e) {
      // A file damaged as a whole is not the index's fault.
      if (is_damaged_file_error(e.code) && !is_search_index_error(e)) throw;
      return true;
    }
  }
  return false;
}

void check_library_health(ArchiveDb& db) {
  // A full-text index that cannot find what the newest row holds: made again from the rows.
  auto probe = with_locked<std::string>(db, [](sql::Connection& c) -> std::string {
    if (!search_index_broken(c)) return "";
    if (auto r = rebuild_search_indexes(c); !r) return r.error();
    return "rebuilt";
  });
  if (probe && *probe == "rebuilt") L().warn("[archive] 검색 색인이 손상되어 행에서 다시 만듦");
  else if (probe && !probe->empty()) L().warn("[archive] 검색 색인 복구 실패: {}", *probe);
  // Only the message comes through the result, not SQLite's code, so damage is recognised by its
  // wording. The full check is then skipped, as the answer is known.
  bool damaged = !probe && probe.error().find("malformed") != std::string::npos;
  // The whole file, read on a connection of its own so that filings and listings go on.
  if (!damaged) {
    auto check = read_on_own_connection<std::string>(db, [](sql::Connection& c) {
      sql::Statement st(c, "PRAGMA quick_check(1)");
      return st.step() && !st.is_null(0) ? st.get_text(0) : std::string("ok");
    });
    // clang-format off
    damaged = check ? *check != "ok" : check.error().find("malformed") != std::string::npos ||
                                           check.error().find("not a database") != std::string::npos;
    // clang-format on
  }
  if (damaged) {
    // A failed recovery is only logged, so the start goes on with the connections there are.
    if (auto r = recover_damaged_database(db); !r) L().warn("[archive] 손상된 DB 복구 실패: {}", r.error());
  }
}

}  // namespace lv::archive
