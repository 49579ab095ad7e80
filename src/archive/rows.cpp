#include "archive/rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "commands/json_write.h"

#include "core/log.h"

namespace lv::archive {

void skip_bad_row(const sql::SqlError& e) {
  lv::log::target(kLogTarget).warn("[archive] 읽을 수 없는 행 건너뜀: {}", e.what());
}

namespace {

void put_opt_text(std::string& out, const std::optional<std::string>& v) {
  if (v) json::write_string(out, *v);
  else out += "null";
}
void put_opt_int(std::string& out, const std::optional<std::int64_t>& v) {
  out += v ? std::to_string(*v) : "null";
}

// Every row `st` still has, each turned into a value by `map`. A row whose values do not
// have their column's type (a BLOB path, say) is skipped and logged: one bad row never
// hides the others.
template <class Map>
auto collect_rows(sql::Statement& st, Map map) {
  std::vector<decltype(map(st))> out;
  while (st.step()) {
    try {
      out.push_back(map(st));
    } catch (const sql::SqlError& e) {
      skip_bad_row(e);
    }
  }
  return out;
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

FileProbe::~FileProbe() {
  for (auto& [dir, f] : dirs_)
    if (f.fd >= 0) ::close(f.fd);
}

namespace {

// The names in a folder, each with whether its entry alone settles that stat() would find it
// (a link or an entry of unknown type does not). Nothing when the folder holds more than
// `budget` entries or cannot be read.
std::optional<std::unordered_map<std::string, bool>> folder_names(int dir_fd, std::size_t budget) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return std::nullopt;
  }
  std::unordered_map<std::string, bool> names;
  bool whole = true;
  while (const dirent* e = ::readdir(d)) {
    if (names.size() >= budget) {
      whole = false;
      break;
    }
    names.emplace(e->d_name, e->d_type != DT_LNK && e->d_type != DT_UNKNOWN);
  }
  ::closedir(d);
  if (!whole) return std::nullopt;
  return names;
}

}  // namespace

FileProbe::Folder* FileProbe::folder(const std::string& dir) {
  auto it = dirs_.find(dir);
  if (it == dirs_.end()) {
    // A bounded number of folders stay open; beyond them, stat() on the whole path.
    if (dirs_.size() >= kMaxDirs) return nullptr;
    it = dirs_.emplace(dir, Folder{}).first;
    it->second.fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  // A folder that cannot be opened: stat() gives the answer it always does.
  return it->second.fd >= 0 ? &it->second : nullptr;
}

bool FileProbe::exists(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return path_exists(path);
  Folder* f = folder(path.substr(0, slash));
  if (!f) return path_exists(path);
  const char* name = path.c_str() + slash + 1;
  if (f->names) {
    auto n = f->names->find(name);
    if (n == f->names->end()) return false;
    if (n->second) return true;
  }
  struct stat st {};
  return ::fstatat(f->fd, name, &st, 0) == 0;
}

std::vector<bool> FileProbe::exists_all(const std::vector<std::string>& paths) {
  // Each stat() is a system call: a folder asked about often is read once instead, when it is
  // not much larger than what is asked of it. A folder's size grows with its entries on every
  // common file system (an ext4 entry of a library file name takes 40 bytes or more), which
  // bounds them before any reading.
  std::unordered_map<std::string_view, std::size_t> asks;
  for (const auto& p : paths) {
    auto slash = p.rfind('/');
    if (slash != std::string::npos && slash != 0 && slash + 1 != p.size()) ++asks[std::string_view(p).substr(0, slash)];
  }
  for (const auto& [dir, n] : asks) {
    if (n < kReadFolderAt) continue;
    Folder* f = folder(std::string(dir));
    struct stat ds {};
    if (!f || f->names || ::fstat(f->fd, &ds) != 0) continue;
    if (static_cast<std::size_t>(ds.st_size) / 16 <= n * kFolderBudget) f->names = folder_names(f->fd, 2 * n * kFolderBudget);
  }
  std::vector<bool> out(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) out[i] = exists(paths[i]);
  return out;
}

CaptureRow map_capture_row(const sql::Statement& st) {
  CaptureRow r;
  r.archive_path = st.get_text(3);
  r.uuid = st.get_text(0);
  r.media_type = st.get_text(1);
  r.created_at = st.get_int(2);
  r.thumb_path = st.get_opt_text(4);
  r.export_path = st.get_opt_text(5);
  r.width = st.get_int(6);
  r.height = st.get_int(7);
  r.capture_kind = st.get_opt_text(8);
  r.source_app = st.get_opt_text(9);
  r.source_title = st.get_opt_text(10);
  r.duration_ms = st.get_opt_int(11);
  if (auto a = st.get_opt_int(12)) r.has_audio = *a != 0;
  r.pinned = st.get_int(13) != 0;
  r.memo = st.get_opt_text(14);
  r.file_size = st.get_opt_int(15);
  return r;
}

void serialize_capture_row(const CaptureRow& r, std::string& out) {
  out += "{\"uuid\":";
  json::write_string(out, r.uuid);
  out += ",\"media_type\":";
  json::write_string(out, r.media_type);
  out += ",\"created_at\":";
  out += std::to_string(r.created_at);
  out += ",\"archive_path\":";
  json::write_string(out, r.archive_path);
  out += ",\"thumb_path\":";
  put_opt_text(out, r.thumb_path);
  out += ",\"export_path\":";
  put_opt_text(out, r.export_path);
  out += ",\"width\":";
  out += std::to_string(r.width);
  out += ",\"height\":";
  out += std::to_string(r.height);
  out += ",\"capture_kind\":";
  put_opt_text(out, r.capture_kind);
  out += ",\"source_app\":";
  put_opt_text(out, r.source_app);
  out += ",\"source_title\":";
  put_opt_text(out, r.source_title);
  out += ",\"duration_ms\":";
  put_opt_int(out, r.duration_ms);
  out += ",\"has_audio\":";
  out += r.has_audio ? (*r.has_audio ? "true" : "false") : "null";
  out += ",\"pinned\":";
  out += r.pinned ? "true" : "false";
  out += ",\"memo\":";
  put_opt_text(out, r.memo);
  out += ",\"file_size\":";
  put_opt_int(out, r.file_size);
  out += ",\"file_missing\":";
  out += r.file_missing ? "true" : "false";
  out += '}';
}

std::string capture_rows_json(sql::Statement& st, std::size_t expected_rows) {
  // The rows go into the text as they are read, each with "false" for file_missing; the
  // files are looked up together once every path is known, and the text is then closed up
  // where "true" replaces "false". Past its first rows the text takes room for every row
  // expected at once: untouched room costs nothing, while growing step by step would copy
  // and touch every byte again.
  const std::size_t room = expected_rows * 640 + 2;
  std::string out = "[";
  out.reserve(std::min(room, std::size_t{64 * 640}));
  std::vector<std::string> paths;
  std::vector<std::size_t> placeholders;  // where each row's "false" starts
  CaptureRow r;
  while (st.step()) {
    try {
      r = map_capture_row(st);
    } catch (const sql::SqlError& e) {
      skip_bad_row(e);
      continue;
    }
    if (out.capacity() - out.size() < 4096 && out.capacity() < room) out.reserve(room);
    if (!paths.empty()) out += ',';
    serialize_capture_row(r, out);
    placeholders.push_back(out.size() - 6);  // the row ends in `false}`: file_missing comes last
    paths.push_back(std::move(r.archive_path));
  }
  out += ']';
  FileProbe files;
  std::vector<bool> found = files.exists_all(paths);
  std::size_t read = 0, write = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (found[i] && read == write) continue;  // nothing to move yet
    std::size_t at = placeholders[i];
    std::memmove(out.data() + write, out.data() + read, at - read);
    write += at - read;
    std::string_view value = found[i] ? "false" : "true";
    std::memcpy(out.data() + write, value.data(), value.size());
    write += value.size();
    read = at + 5;
  }
  if (read != write) {
    std::memmove(out.data() + write, out.data() + read, out.size() - read);
    out.resize(write + out.size() - read);
  }
  return out;
}

Result<std::string> recent_captures(std::uint32_t limit) {
  std::int64_t n = limit == 0 ? 1 : (limit > 200 ? 200 : limit);
  return with_db<std::string>([&](sql::Connection& c) {
    sql::Statement st(c, std::string("SELECT ") + kCaptureRowColumns +
                             " FROM captures WHERE deleted_at IS NULL ORDER BY created_at DESC LIMIT ?1");
    st.bind(1, n);
    return capture_rows_json(st, static_cast<std::size_t>(n));
  });
}

Result<std::pair<std::string, std::string>> lookup_capture_file(const std::string& uuid) {
  using P = std::pair<std::string, std::string>;
  auto db = archive_db();
  if (!db) return err(kNotInitialized);
  auto r = with_db<P>([&](sql::Connection& c) {
    try {
      sql::Statement st(c, "SELECT archive_path, media_type FROM captures WHERE uuid = ?1 AND deleted_at IS NULL");
      st.bind(1, uuid);
      if (!st.step()) throw sql::SqlError(sql::kNoRows, SQLITE_DONE);
      return P(st.get_text(0), st.get_text(1));
    } catch (const sql::SqlError& e) {
      throw sql::SqlError(std::string("not found: ") + e.what(), e.code);
    }
  });
  return r;
}

std::optional<std::int64_t> lookup_capture_duration(const std::string& uuid) {
  auto r = with_db<std::optional<std::int64_t>>([&](sql::Connection& c) -> std::optional<std::int64_t> {
    sql::Statement st(c, "SELECT duration_ms FROM captures WHERE uuid = ?1 AND deleted_at IS NULL");
    st.bind(1, uuid);
    if (!st.step() || st.is_null(0)) return std::nullopt;
    return st.get_int(0);
  });
  if (!r) return std::nullopt;
  return *r;
}

EditorSourceRow query_editor_source_row(sql::Statement& st, const std::string& uuid) {
  if (st.parameter_count() != 1)
    throw sql::SqlError("Wrong number of parameters passed to query. Got 1, needed " +
                            std::to_string(st.parameter_count()),
                        SQLITE_RANGE);
  struct Reset {
    sql::Statement& s;
    ~Reset() { s.reset(); }
  } reset{st};
  st.bind(1, uuid);
  if (!st.step()) throw sql::SqlError(sql::kNoRows, SQLITE_DONE);
  EditorSourceRow r;
  r.archive_path = st.get_text(0);
  r.capture_kind = st.get_opt_text(1);
  r.scale_factor = st.get_opt_double(2);
  r.source_app = st.get_opt_text(3);
  r.source_title = st.get_opt_text(4);
  return r;
}

Result<EditorSourceRow> editor_source(const std::string& uuid) {
  return with_db<EditorSourceRow>([&](sql::Connection& c) {
    try {
      sql::Statement st(c, kEditorSourceSql);
      return query_editor_source_row(st, uuid);
    } catch (const sql::SqlError& e) {
      throw sql::SqlError(std::string("not found: ") + e.what(), e.code);
    }
  });
}

std::vector<CleanupScanRow> map_cleanup_scan_row(sql::Statement& st) {
  return collect_rows(st, [](sql::Statement& s) {
    CleanupScanRow r;
    r.uuid = s.get_text(0);
    r.created_at = s.get_int(1);
    r.archive_path = s.get_text(2);
    r.file_size = s.get_opt_int(3);
    r.pinned = s.get_int(4) != 0;
    return r;
  });
}

std::vector<AutoCleanedRow> map_auto_cleaned_row(sql::Statement& st) {
  return collect_rows(st, [](sql::Statement& s) {
    AutoCleanedRow r;
    r.uuid = s.get_text(0);
    r.archive_path = s.get_text(1);
    r.thumb_path = s.get_opt_text(2);
    r.deleted_at = s.get_int(3);
    return r;
  });
}

}  // namespace lv::archive
