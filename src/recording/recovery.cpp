// Recordings that a crash (or a kill) ended: their files are still under their temporary
// names. An MP4 is written as fragments of about a second, each complete on disk before the
// next begins, and a GIF frame by frame, so such a file is whole up to its last complete
// fragment or frame. At the next start that part is kept (an unfinished fragment or frame cut
// off, a GIF given its trailer; an MP4 then written anew with its sound as long as its
// picture), moved to its own name and filed in the library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <regex>

#include "core/files.h"
#include "core/log.h"
#include "core/uuid.h"
#include "platform/recording_media.h"
#include "recording/log.h"
#include "recording/recording.h"
#include "recording/trace.h"

namespace lv::recording {

namespace fs = std::filesystem;

namespace {

// ---- reading ---------------------------------------------------------------------------

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Copying is off because two owners would close the same number twice, and the second close
  // could hit a descriptor opened since.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// True means all n bytes were filled: pread may deliver fewer than asked, so the loop goes on from
// there. Reaching the end of the file first counts as failure.
bool read_at(int fd, std::uint64_t at, void* out, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, off_t(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    at += std::uint64_t(r);
    n -= std::size_t(r);
  }
  return true;
}

// Each byte is widened before its shift, since p[0] << 24 as an int would overflow from 0x80 up.
// The caller must have four bytes there; 00 00 01 02 gives 258.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// ---- MP4 -------------------------------------------------------------------------------

// The boxes inside a box's payload: type and payload; false where they do not add up.
template <class F>
bool each_child(const std::uint8_t* p, std::size_t n, F&& f) {
  // Children are handed to f as they are met, so those before a damaged one have already been seen
  // when the result is false. One to seven stray bytes at the end also give false, being too short
  // for a header.
  std::size_t at = 0;
  while (at + 8 <= n) {
    std::uint64_t size = be32(p + at);
    std::size_t head = 8;
    if (size == 1) {
      if (at + 16 > n) return false;
      size = be64(p + at + 8);
      head = 16;
    } else if (size == 0) {
      size = n - at;
    }
    if (size < head || size > n - at) return false;
    f(std::string(reinterpret_cast<const char*>(p + at + 4), 4), p + at + head, std::size_t(size - head));
    at += std::size_t(size);
  }
  return at == n;
}

struct Track {
  std::string handler;
  std::uint32_t timescale = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t default_duration = 0;  // of the movie's trex
  // What the whole fragments hold.
  std::uint64_t samples = 0;
  // Empty until the first fragment with this track, so that a recording whose times do not begin
  // at 0 still gets its length, from end_time minus first_time.
  std::optional<std::uint64_t> first_time;
  std::uint64_t end_time = 0;
};

void read_trak(const std::uint8_t* p, std::size_t n, std::map<std::uint32_t, Track>& tracks) {
  std::uint32_t id = 0;
  Track t;
  each_child(p, n, [&](const std::string& type, const std::uint8_t* b, std::size_t len) {
    if (type == "tkhd" && len >= 84) {
      const bool v1 = b[0] == 1;
      // Version 1 has 64-bit times and duration, which moves the track id from 12 to 20 and the
      // width from 76 to 88, so it needs 96 bytes.
      if (v1 && len < 96) return;
      id = be32(b + (v1 ? 20 : 12));
      // Width and height are 16.16 fixed point: 0x07800000 gives 1920.
      t.width = be32(b + (v1 ? 88 : 76)) >> 16;
      t.height = be32(b + (v1 ? 92 : 80)) >> 16;
    } else if (type == "mdia") {
      each_child(b, len, [&](const std::string& mt, const std::uint8_t* m, std::size_t ml) {
        if (mt == "mdhd" && ml >= 24) t.timescale = be32(m + (m[0] == 1 ? 20 : 12));
        if (mt == "hdlr" && ml >= 12) t.handler.assign(reinterpret_cast<const char*>(m + 8), 4);
      });
    }
  });
  // A track whose tkhd was absent or too short still has id 0 and is dropped, since fragments
  // refer to tracks by id.
  if (id != 0) tracks[id] = t;
}

// The movie box: its tracks; false unless it announces fragments (mvex).
bool read_moov(const std::uint8_t* p, std::size_t n, std::map<std::uint32_t, Track>& tracks) {
  bool fragmented = false;
  // The defaults are gathered first and applied after the walk, so mvex may stand before or after
  // the trak boxes.
  std::map<std::uint32_t, std::uint32_t> defaults;
  each_child(p, n, [&](const std::string& type, const std::uint8_t* b, std::size_t len) {
    if (type == "trak") read_trak(b, len, tracks);
    if (type == "mvex") {
      fragmented = true;
      each_child(b, len, [&](const std::string& t, const std::uint8_t* x, std::size_t xl) {
        if (t == "trex" && xl >= 24) defaults[be32(x + 4)] = be32(x + 12);
      });
    }
  });
  for (auto& [id, d] : defaults)
    if (auto it = tracks.find(id); it != tracks.end()) it->second.default_duration = d;
  return fragmented;
}

// One fragment's samples, added to their tracks; false where the box is not what it says.
bool read_moof(const std::uint8_t* p, std::size_t n, std::map<std::uint32_t, Track>& tracks) {
  // The tracks are changed while the box is being read, so after a false result they may hold part
  // of the fragment; salvage_mp4 then relies on its committed copy.
  bool ok = true;
  each_child(p, n, [&](const std::string& type, const std::uint8_t* b, std::size_t len) {
    if (type != "traf") return;
    Track* t = nullptr;
    std::uint32_t default_duration = 0;
    std::optional<std::uint64_t> base;
    std::uint64_t count = 0, duration = 0;
    each_child(b, len, [&](const std::string& ft, const std::uint8_t* x, std::size_t xl) {
      if (ft == "tfhd" && xl >= 8) {
        const std::uint32_t flags = be32(x) & 0xFFFFFF;
        auto it = tracks.find(be32(x + 4));
        if (it == tracks.end()) return;
        t = &it->second;
        default_duration = t->default_duration;
        // Optional fields lie in the order of their flag bits, so those before the default
        // duration are stepped over: with flags 0xA it is at 12. A tfhd without it leaves the trex
        // value in force.
        std::size_t at = 8;
        if (flags & 0x1) at += 8;
        if (flags & 0x2) at += 4;
        if ((flags & 0x8) && at + 4 <= xl) default_duration = be32(x + at);
      } else if (ft == "tfdt" && xl >= 8) {
        base = x[0] == 1 && xl >= 12 ? be64(x + 4) : be32(x + 4);
      } else if (ft == "trun" && xl >= 8) {
        const std::uint32_t flags = be32(x) & 0xFFFFFF;
        const std::uint32_t samples = be32(x + 4);
        std::size_t at = 8;
        if (flags & 0x1) at += 4;
        if (flags & 0x4) at += 4;
        // Each of these flags adds one 4-byte field to every sample, the duration first. With
        // flags 0x305 and 30 samples, the entries start at 16 and take 8 bytes each, so the box
        // must hold 256 bytes.
        std::size_t each = 0;
        for (std::uint32_t bit : {0x100u, 0x200u, 0x400u, 0x800u})
          if (flags & bit) each += 4;
        if (at + std::uint64_t(each) * samples > xl) {
          ok = false;
          return;
        }
        for (std::uint32_t i = 0; i < samples; ++i, at += each)
          duration += (flags & 0x100) ? be32(x + at) : default_duration;
        count += samples;
      }
    });
    if (!t) return;
    // A fragment without a tfdt time continues where the track ended. A start of 90000 with 30
    // samples of 3000 moves the end to 180000.
    const std::uint64_t start = base.value_or(t->end_time);
    if (!t->first_time) t->first_time = start;
    t->end_time = std::max(t->end_time, start + duration);
    t->samples += count;
  });
  return ok;
}

// ---- GIF -------------------------------------------------------------------------------

// The end of the sub-blocks starting at `at`, past their terminator; none when cut off.
std::optional<std::size_t> skip_sub_blocks(const std::vector<std::uint8_t>& d, std::size_t at) {
  // Each sub-block is a length byte and that many bytes, and length 0 ends the chain: 02 AA BB 00
  // starting at 5 gives 9. A length reaching past the data ends the loop with no result.
  while (at < d.size()) {
    const std::size_t len = d[at];
    if (len == 0) return at + 1;
    at += 1 + len;
  }
  return std::nullopt;
}

constexpr std::uint64_t kMaxGifBytes = std::uint64_t(1) << 31;
// Caps the moov and moof payloads, whose size is taken from the file and becomes an allocation;
// mdat is stepped over without being read.
constexpr std::size_t kMaxBoxRead = std::size_t(64) << 20;

// ---- the leftovers ---------------------------------------------------------------------

std::mutex g_found_mutex;
std::vector<fs::path> g_found;

// Cuts the file to what is whole (a GIF gets its trailer); the error text otherwise.
Status keep_whole_part(const fs::path& p, const SalvagedRecording& s) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(std::string("open: ") + std::strerror(errno));
  Fd f(fd);
  // Cutting comes before the trailer, so that the trailer becomes the last byte: with keep_bytes
  // 5000 a GIF ends up 5001 bytes long.
  if (::ftruncate(fd, off_t(s.keep_bytes)) != 0) return err(std::string("truncate: ") + std::strerror(errno));
  if (s.add_trailer) {
    const std::uint8_t trailer = 0x3B;
    if (::pwrite(fd, &trailer, 1, off_t(s.keep_bytes)) != 1) return err(std::string("write: ") + std::strerror(errno));
  }
  if (::fsync(fd) != 0) return err(std::string("fsync: ") + std::strerror(errno));
  return Status::success();
}

// Moves the kept file to its own name (the next free one when that is taken).
Result<fs::path> place(const fs::path& tmp, fs::path target, std::int64_t created_at_ms) {
  // A taken name comes back as EEXIST; another is then asked for, and that one may be taken
  // meanwhile too, hence several attempts.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int e = files::place_temp_file(tmp, target, files::Place::NoReplace);
    if (e == 0) {
      std::error_code ec;
      // A temporary name left beside the target would be found as a leftover again at the next
      // search.
      if (fs::exists(tmp, ec)) fs::remove(tmp, ec);
      return target;
    }
    if (e != EEXIST || !hooks().unique_archive_path) return err(std::string("rename: ") + std::strerror(e));
    std::string ext = target.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    target = hooks().unique_archive_path(target.parent_path(), created_at_ms, ext);
  }
  return err(std::string("rename: ") + std::strerror(EEXIST));
}

// Keeps and files one leftover; true when it is in the library.
bool recover_one(const fs::path& tmp) {
  const auto name = interrupted_recording_name(tmp.filename().string());
  if (!name) return false;
  const bool gif = fs::path(*name).extension() == ".gif";
  auto salvaged = gif ? salvage_gif(tmp) : salvage_mp4(tmp);
  if (!salvaged) {
    L().warn("[recording] 중단된 녹화에 남길 것이 없어 삭제: {} ({})", tmp.string(), salvaged.error());
    files::remove_quietly(tmp);
    return false;
  }
  // Read before keep_whole_part, whose cut changes the modification time. That time stands for the
  // end of the recording, so the start lies the salvaged length earlier: 100000 ms less 8000 ms
  // gives 92000.
  struct stat st {};
  std::int64_t created_at = 0;
  if (::stat(tmp.c_str(), &st) == 0)
    created_at = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000 -
                 std::int64_t(salvaged->duration_ms);
  created_at = std::max<std::int64_t>(created_at, 0);
  if (auto kept = keep_whole_part(tmp, *salvaged); !kept) {
    L().warn("[recording] 중단된 녹화 복구 실패: {} ({})", tmp.string(), kept.error());
    return false;
  }
  // An MP4 is written anew from its whole fragments, its sound as long as its picture (as a
  // finished recording's is); where that fails the cut file is kept as it is.
  fs::path kept = tmp;
  if (!gif) {
    const fs::path remuxed = files::temp_path_for(tmp.parent_path() / *name);
    auto finished = platform::finish_interrupted_mp4(tmp, remuxed);
    // The cut file goes only once the rewrite has succeeded, so a failed rewrite still leaves
    // something to place. On success kept names the new file, and the log and the library entry
    // take its figures.
    if (finished) {
      files::remove_quietly(tmp);
      kept = remuxed;
      salvaged->frames = finished->video_frames;
      salvaged->duration_ms = finished->duration_us / 1000;
      salvaged->has_audio = finished->audio;
    } else {
      L().warn("[recording] 중단된 녹화 다시 쓰기 실패 (잘라낸 파일 그대로 보존): {} ({})", tmp.string(),
               finished.error());
      files::remove_quietly(remuxed);
    }
  }
  auto placed = place(kept, tmp.parent_path() / *name, created_at);
  if (!placed) {
    L().warn("[recording] 중단된 녹화 복구 실패: {} ({})", tmp.string(), placed.error());
    return false;
  }
  L().info("[recording] 중단된 녹화 복구: {} ({}x{}, {} frames, {} ms{})", placed->string(), salvaged->width,
           salvaged->height, salvaged->frames, salvaged->duration_ms, salvaged->has_audio ? ", sound" : "");
  archive::NewEntry e;
  e.uuid = uuid_v4();
  e.source = archive::source::InPlace{*placed, created_at};
  e.meta.media_type = gif ? "gif" : "video";
  e.meta.width = salvaged->width;
  e.meta.height = salvaged->height;
  e.meta.duration_ms = salvaged->duration_ms;
  e.meta.has_audio = salvaged->has_audio;
  e.meta.capture_kind = "region";
  // An unset hook gives false. The file already has its own name by then, so a later search does
  // not see it as a leftover.
  return hooks().index_capture && hooks().index_capture(std::move(e));
}

}  // namespace

std::optional<std::string> interrupted_recording_name(const std::string& temp_name) {
  // The whole name must match: ".clip.mp4.lvtmp-a1B2c3D4" gives "clip.mp4", while an ending of
  // seven characters gives nothing. The pattern is compiled once, at the first call.
  static const std::regex form(R"(\.(.+\.(mp4|gif))\.lvtmp-[0-9A-Za-z]{8})");
  std::smatch m;
  if (!std::regex_match(temp_name, m, form)) return std::nullopt;
  return m[1].str();
}

// Walks the top-level boxes and moves keep past a fragment only when both its moof and its mdat
// are whole, so a cut at keep never leaves a header without its data. Damage or a failed read
// after the movie header ends the walk without an error; what was committed before it decides the
// result.
Result<SalvagedRecording> salvage_mp4(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(std::string("open: ") + std::strerror(errno));
  Fd f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(std::string("stat: ") + std::strerror(errno));
  const std::uint64_t file_size = std::uint64_t(st.st_size);
  std::map<std::uint32_t, Track> tracks;
  bool have_moov = false;
  std::uint64_t at = 0, keep = 0;
  std::optional<std::vector<std::uint8_t>> moof;  // a fragment's header waiting for its data
  std::map<std::uint32_t, Track> committed;
  while (at + 8 <= file_size) {
    std::uint8_t h[16];
    if (!read_at(fd, at, h, 8)) break;
    std::uint64_t size = be32(h);
    std::uint64_t head = 8;
    if (size == 1) {
      if (at + 16 > file_size || !read_at(fd, at + 8, h + 8, 8)) break;
      size = be64(h + 8);
      head = 16;
    }
    const std::string type(reinterpret_cast<const char*>(h + 4), 4);
    if (size < head || size > file_size - at) break;  // cut off (or a box without its size)
    const std::uint64_t payload = size - head;
    if (at == 0 && type != "ftyp") return err("not an MP4 file");
    auto read_payload = [&]() -> std::optional<std::vector<std::uint8_t>> {
      if (payload > kMaxBoxRead) return std::nullopt;
      std::vector<std::uint8_t> b(payload);
      if (!read_at(fd, at + head, b.data(), b.size())) return std::nullopt;
      return b;
    };
    if (type == "moov") {
      auto b = read_payload();
      if (!b) break;
      if (!read_moov(b->data(), b->size(), tracks)) return err("not a fragmented MP4 file");
      have_moov = true;
      committed = tracks;
      keep = at + size;
    } else if (type == "moof") {
      if (!have_moov) break;
      moof = read_payload();
      if (!moof) break;
    } else if (type == "mdat") {
      if (!moof) break;
      if (!read_moof(moof->data(), moof->size(), tracks)) break;
      moof.reset();
      committed = tracks;
      // With moov ending at 1200, a moof of 400 bytes and an mdat of 50000, keep becomes 51600; a
      // second moof alone leaves it there.
      keep = at + size;
    } else if (!moof) {
      keep = have_moov ? at + size : keep;  // ftyp, free, the index at the end …
    }
    at += size;
  }
  if (!have_moov) return err("no movie header");
  SalvagedRecording s;
  s.keep_bytes = keep;
  for (const auto& [id, t] : committed) {
    if (t.handler == "soun") s.has_audio = true;
    if (t.handler != "vide" || s.frames != 0) continue;
    s.width = t.width;
    s.height = t.height;
    // The length is scaled to milliseconds: an end of 270000 less a start of 0, at a timescale of
    // 90000, gives 3000. A timescale of 0 is passed over, as it would divide by zero.
    s.frames = t.samples;
    if (t.timescale != 0 && t.first_time)
      s.duration_ms = (t.end_time - *t.first_time) * 1000 / t.timescale;
  }
  if (s.frames == 0) return err("no whole fragment");
  return s;
}

Result<SalvagedRecording> salvage_gif(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(std::string("open: ") + std::strerror(errno));
  Fd f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(std::string("stat: ") + std::strerror(errno));
  if (std::uint64_t(st.st_size) > kMaxGifBytes) return err("too large");
  std::vector<std::uint8_t> d(std::size_t(st.st_size));
  if (!d.empty() && !read_at(fd, 0, d.data(), d.size())) return err(std::string("read: ") + std::strerror(errno));
  // Six bytes of signature and seven of screen description: shorter data must be refused before
  // the fixed offsets below are read.
  if (d.size() < 13 || (std::memcmp(d.data(), "GIF89a", 6) != 0 && std::memcmp(d.data(), "GIF87a", 6) != 0))
    return err("not a GIF file");
  SalvagedRecording s;
  s.width = le16(&d[6]);
  s.height = le16(&d[8]);
  std::size_t at = 13;
  // The global colour table has 3 bytes for each colour, and the low three bits give their number:
  // 7 means 256 colours or 768 bytes, so the first block is at 781.
  if (d[10] & 0x80) at += 3 * (std::size_t(1) << ((d[10] & 7) + 1));
  // Delays are in hundredths of a second. An extension's delay waits in pending_delay until its
  // image proves whole, so a frame that is cut off adds no time.
  std::uint64_t delay_cs = 0, pending_delay = 0;
  std::size_t keep = 0;
  bool trailer = false;
  while (at < d.size()) {
    const std::uint8_t kind = d[at];
    if (kind == 0x3B) {
      trailer = true;
      keep = at + 1;
      break;
    }
    if (kind == 0x21) {
      if (at + 2 > d.size()) break;
      const std::uint8_t label = d[at + 1];
      auto end = skip_sub_blocks(d, at + 2);
      if (!end) break;
      if (label == 0xF9 && at + 6 < d.size() && d[at + 2] == 4) pending_delay = le16(&d[at + 4]);
      at = *end;
    } else if (kind == 0x2C) {
      if (at + 10 > d.size()) break;
      std::size_t p = at + 10;
      if (d[at + 9] & 0x80) p += 3 * (std::size_t(1) << ((d[at + 9] & 7) + 1));
      if (p + 1 > d.size()) break;
      auto end = skip_sub_blocks(d, p + 1);  // past the code size, the image data
      if (!end) break;
      ++s.frames;
      delay_cs += pending_delay;
      pending_delay = 0;
      // Extensions after the last whole image are cut with the rest, unless a trailer follows and
      // moves keep past them.
      at = keep = *end;
    } else {
      break;  // not a block: what follows is not whole
    }
  }
  if (s.frames == 0) return err("no whole frame");
  s.gif = true;
  s.keep_bytes = keep;
  s.add_trailer = !trailer;
  s.duration_ms = delay_cs * 10;
  return s;
}

// Only collects paths by name; no recording is opened or changed here. Media roots are searched in
// their direct subfolders, the fallback folder in itself. The result counts the whole waiting
// list, with paths from earlier calls.
std::size_t find_interrupted_recordings(const std::vector<fs::path>& media_roots, const fs::path& fallback_folder) {
  std::vector<fs::path> folders;
  for (const auto& root : media_roots) {
    std::error_code ec;
    if (root.empty() || !fs::is_directory(fs::symlink_status(root, ec))) continue;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      if (!it->is_symlink(sec) && it->is_directory(sec)) folders.push_back(it->path());
    }
  }
  if (!fallback_folder.empty()) folders.push_back(fallback_folder);
  std::vector<fs::path> found;
  for (const auto& dir : folders) {
    if (!files::check_own_folder(dir)) continue;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      // Links are refused first because is_regular_file would look at their target.
      if (it->is_symlink(sec) || !it->is_regular_file(sec)) continue;
      if (interrupted_recording_name(it->path().filename().string())) found.push_back(it->path());
    }
  }
  std::lock_guard l(g_found_mutex);
  // A folder listed twice, or a repeated search, adds no path a second time.
  for (auto& p : found)
    if (std::find(g_found.begin(), g_found.end(), p) == g_found.end()) g_found.push_back(std::move(p));
  return g_found.size();
}

std::size_t recover_interrupted_recordings() {
  std::vector<fs::path> found;
  {
    // The list is taken whole and the lock let go before the slow file work, so a second caller
    // cannot get the same paths. A leftover that fails is not put back and needs another search.
    std::lock_guard l(g_found_mutex);
    found.swap(g_found);
  }
  std::size_t filed = 0;
  for (const auto& p : found)
    if (recover_one(p)) ++filed;
  if (!found.empty()) L().info("[recording] 중단된 녹화 {}개 중 {}개 복구, 라이브러리에 등록", found.size(), filed);
  return filed;
}

}  // namespace lv::recording
