#pragma once
// Whole-file reads of outside data and atomic whole-file writes, shared by every area that
// keeps a file (settings, PNG output, thumbnails, library copies).
//
// Reads open regular files only: a FIFO, a device such as /dev/zero or a folder is refused
// before a byte is read, and a file over the caller's cap is refused by its size.
// Writes go to a hidden temporary file beside the target, flushed, then moved into place;
// a crash leaves at most such a temporary file, which remove_stale_temps clears at the next
// start.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lv::files {

namespace fs = std::filesystem;

// A path text that holds a NUL byte would be cut short by every system call: refuse it.
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }
inline constexpr const char* kNulInPath = "path contains a NUL character";

// The largest image file that is read whole (PNG and JPEG captures, library images).
inline constexpr std::uint64_t kMaxImageFileBytes = 512ull << 20;

struct ReadOptions {
  std::uint64_t max_bytes = 0;  // required: larger files are refused
  bool follow_links = true;     // false: the last component must not be a symbolic link
};

struct ReadError {
  int code = 0;      // errno of the failing call; 0 for the two checks below
  std::string text;  // the system's text, "not a regular file" or "file too large"
};

// Reads a regular file whole into `out`.
StatusOf<ReadError> read_regular_file(const fs::path& path, const ReadOptions& opt, std::string& out);
StatusOf<ReadError> read_regular_file(const fs::path& path, const ReadOptions& opt, std::vector<std::uint8_t>& out);
// The first up to `n` bytes of a regular file (for content sniffing).
StatusOf<ReadError> read_regular_head(const fs::path& path, std::size_t n, std::vector<std::uint8_t>& out);

// The hidden temporary name beside `target` that the atomic writers use:
// "." + file name + ".lvtmp-" + 8 random characters.
fs::path temp_path_for(const fs::path& target);
// True for a name made by temp_path_for (or by the writers of earlier versions).
bool is_temp_name(const std::string& file_name);

enum class Place {
  Replace,
  NoReplace
};

struct WriteOptions {
  unsigned mode = 0644;  // before the umask
  Place place = Place::Replace;
  bool sync = true;  // flush the file before it is moved into place
};

// The two steps of write_file_atomic, for a caller that tries several names: writes a
// complete temporary file for `target` (its path in `tmp`), then moves it to a name. The
// caller removes `tmp` afterwards in every case (unlink of a moved name is harmless).
int write_temp_file(const fs::path& target, const void* data, std::size_t size,
                    const WriteOptions& opt, fs::path& tmp);
int place_temp_file(const fs::path& tmp, const fs::path& target, Place place);

// Writes `size` bytes to `target` through temp_path_for(target). With Place::NoReplace an
// existing target is never replaced (the call fails with EEXIST and leaves no file).
// Returns 0 or the errno of the failing step; the temporary file never outlives the call.
int write_file_atomic(const fs::path& target, const void* data, std::size_t size,
                      const WriteOptions& opt = {});

// Whether the program's own folder `dir` may be used; else why not (a symbolic link, not a
// folder, or another user's). A folder that does not exist yet is fine. Nothing is read from,
// written to or removed in a refused place, so a link can never lead our clean-ups elsewhere.
Status check_own_folder(const fs::path& dir);
// The same for one of the program's own files (a link, or another user's); a missing file is fine.
Status check_own_file(const fs::path& file);

// Removes the temporary files of the atomic writers that a crash left in `dir` (not
// descending, never following links, and only in a folder of our own), but those `keep` names
// (which their own owner takes care of). Returns how many were removed.
std::size_t remove_stale_temps(const fs::path& dir,
                               const std::function<bool(const std::string& name)>& keep = {});

// Removes `p` when it is there; a file that cannot be removed is left as it is.
inline void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The system's text for an error number, as the file layer reports it.
inline std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace lv::files
