/*
 * Reads regular files under a size cap, writes files so that a reader sees the old content or the
 * new but nothing in between, and clears leftovers of interrupted writes. write_file_atomic() runs
 * the write path in order: write_temp_file() fills a hidden neighbour of the target,
 * place_temp_file() gives it the target's name, and the temporary name is then unlinked.
 * temp_path_for() and is_temp_name() must agree on the name form, since remove_stale_temps()
 * recognises leftovers by it.
 */
#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "core/uuid.h"

namespace lv::files {

namespace {

ReadError sys_error(int e) { return ReadError{e, std::strerror(e)}; }

// Opens a regular file for reading. O_NONBLOCK keeps the open of a FIFO from waiting for a
// writer; the type is then checked on the open descriptor, so nothing can be swapped in.
int open_regular(const fs::path& path, bool follow_links, std::uint64_t max_bytes,
                 std::optional<ReadError>& error, std::uint64_t& size) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!follow_links) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    error = sys_error(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = sys_error(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = ReadError{0, "not a regular file"};
    ::close(fd);
    return -1;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  if (max_bytes > 0 && size > max_bytes) {
    error = ReadError{0, "file too large"};
    ::close(fd);
    return -1;
  }
  return fd;
}

template <class Buffer>
StatusOf<ReadError> read_into(const fs::path& path, const ReadOptions& opt, Buffer& out) {
  out.clear();
  // c_str() ends at the first NUL, so without this check a different, shorter path would be
  // opened.
  if (has_nul(path.native())) return ReadError{EINVAL, kNulInPath};
  std::optional<ReadError> error;
  std::uint64_t size = 0;
  int fd = open_regular(path, opt.follow_links, opt.max_bytes, error, size);
  if (fd < 0) return *error;
  out.reserve(static_cast<std::size_t>(size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, as close() may change errno.
      int e = errno;
      ::close(fd);
      out.clear();
      return sys_error(e);
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same cap.
    if (opt.max_bytes > 0 && out.size() + static_cast<std::size_t>(n) > opt.max_bytes) {
      ::close(fd);
      out.clear();
      return ReadError{0, "file too large"};
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return StatusOf<ReadError>::success();
}

}  // namespace

StatusOf<ReadError> read_regular_file(const fs::path& path, const ReadOptions& opt, std::string& out) {
  return read_into(path, opt, out);
}

StatusOf<ReadError> read_regular_file(const fs::path& path, const ReadOptions& opt, std::vector<std::uint8_t>& out) {
  return read_into(path, opt, out);
}

// Gives at most the first n bytes, following links and without a size cap. With n = 16 and a file
// of 10 bytes, read returns 10, then 0, and out is cut to 10.
StatusOf<ReadError> read_regular_head(const fs::path& path, std::size_t n, std::vector<std::uint8_t>& out) {
  out.clear();
  if (has_nul(path.native())) return ReadError{EINVAL, kNulInPath};
  std::optional<ReadError> error;
  std::uint64_t size = 0;
  int fd = open_regular(path, true, 0, error, size);
  if (fd < 0) return *error;
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  out.resize(got);
  return StatusOf<ReadError>::success();
}

fs::path temp_path_for(const fs::path& target) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  return dir / ("." + target.filename().string() + ".lvtmp-" + uuid_v4().substr(0, 8));
}

bool is_temp_name(const std::string& name) {
  // Ours, the export copy's earlier mkstemp form, and the earlier writers' names (settings,
  // PNG files, thumbnails, the autostart entry), so that their leftovers go too.
  static const std::regex forms(
      R"(\..+\.lvtmp-[0-9A-Za-z]{6,8}|settings\.json\.tmp-[0-9a-f]{8}|\..+\.png\.[0-9a-f]{8}\.tmp|\.[0-9a-fA-F-]+\.jpg\.tmp|\.lumivane\.desktop\.[0-9a-f-]{36}\.tmp)");
  return std::regex_match(name, forms);
}

// Returns 0 or an errno value. After a failed write tmp still names the partial file, which the
// caller has to unlink; tmp is cleared when no file could be created.
int write_temp_file(const fs::path& target, const void* data, std::size_t size,
                    const WriteOptions& opt, fs::path& tmp) {
  if (has_nul(target.native())) return EINVAL;
  int fd = -1;
  for (int i = 0; i < 16 && fd < 0; ++i) {
    tmp = temp_path_for(target);
    // O_EXCL refuses a name that exists, so another writer's file is not overwritten; EEXIST leads
    // to a new name, with 16 attempts in all.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, opt.mode);
    if (fd < 0 && errno != EEXIST) {
      int e = errno;
      tmp.clear();
      return e;
    }
  }
  if (fd < 0) {
    tmp.clear();
    return EEXIST;
  }
  int e = 0;
  const char* p = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      e = errno;
      break;
    }
    if (n == 0) {
      e = EIO;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data is flushed before the file gets its final name; otherwise a power loss could leave
  // that name on incomplete content.
  if (e == 0 && opt.sync && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  return e;
}

// Returns 0 or an errno value. Replace swaps the file in with one step; otherwise an existing
// target stays and the result is EEXIST. The link fallback leaves tmp as a second name of the
// file, so the caller must still unlink it.
int place_temp_file(const fs::path& tmp, const fs::path& target, Place place) {
  if (has_nul(target.native())) return EINVAL;
  if (place == Place::Replace) return ::rename(tmp.c_str(), target.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  // File systems without RENAME_NOREPLACE: a hard link never replaces either.
  if (e == EINVAL || e == ENOSYS) e = ::link(tmp.c_str(), target.c_str()) == 0 ? 0 : errno;
  return e;
}

int write_file_atomic(const fs::path& target, const void* data, std::size_t size,
                      const WriteOptions& opt) {
  fs::path tmp;
  int e = write_temp_file(target, data, size, opt, tmp);
  if (e == 0) e = place_temp_file(tmp, target, opt.place);
  // After a rename the name is gone and this fails without effect; after a link or an error it
  // removes the leftover.
  if (!tmp.empty()) ::unlink(tmp.c_str());
  // The new name is an entry of the folder, which needs its own flush. A failure here is not
  // reported; the file is in place by then.
  if (e == 0 && opt.sync) {
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return e;
}

namespace {

// Accepts a path that does not exist yet, or one of the wanted kind owned by the effective user.
// lstat judges a symbolic link itself, not what it points to.
Status check_own_place(const fs::path& path, bool folder) {
  if (path.empty() || has_nul(path.native())) return err("no usable path");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status::success();
    return err(path.string() + ": " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) return err(path.string() + " is a symbolic link");
  if (folder && !S_ISDIR(st.st_mode)) return err(path.string() + " is not a folder");
  if (!folder && !S_ISREG(st.st_mode)) return err(path.string() + " is not a regular file");
  if (st.st_uid != ::geteuid())
    return err(path.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  return Status::success();
}

}  // namespace

Status check_own_folder(const fs::path& dir) { return check_own_place(dir, true); }
Status check_own_file(const fs::path& file) { return check_own_place(file, false); }

// Returns how many entries were removed, 0 if the folder cannot be opened or belongs to another
// user. Names for which keep returns true stay.
std::size_t remove_stale_temps(const fs::path& dir, const std::function<bool(const std::string&)>& keep) {
  if (dir.empty() || has_nul(dir.native())) return 0;
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (dfd < 0) return 0;
  struct stat own {};
  if (::fstat(dfd, &own) != 0 || own.st_uid != ::geteuid()) {
    ::close(dfd);
    return 0;
  }
  // On success the stream owns dfd and closedir() closes it at the end; on failure it still has to
  // be closed here.
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return 0;
  }
  // Names are collected first and removed after the scan, as POSIX leaves open whether readdir
  // reports entries removed meanwhile.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!is_temp_name(name) || (keep && keep(name))) continue;
    struct stat st {};
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) names.push_back(std::move(name));
  }
  std::size_t removed = 0;
  for (const auto& n : names)
    if (::unlinkat(dfd, n.c_str(), 0) == 0) ++removed;
  ::closedir(d);
  return removed;
}

}  // namespace lv::files
