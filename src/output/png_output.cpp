#include "output/png_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/task_runtime.h"
#include "core/time_format.h"

namespace lv::output {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Waits until the file at `path` is on the device.
void flush_to_disk(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string two_digits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace

bool fully_opaque(const imaging::Image& img) {
  const std::size_t n = img.rgba.size() / 4;
  const std::uint8_t* p = img.rgba.data();
  // The alpha of two pixels a word, AND-ed over blocks the compiler vectorises; a
  // translucent image stops at its first block.
  constexpr std::uint64_t kAlpha = 0xff000000ff000000ull;  // A of two little-endian pixels
  constexpr std::size_t kBlock = 512;                       // pixels
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    std::uint64_t all = ~0ull;
    for (std::size_t k = 0; k < kBlock; k += 2) {
      std::uint64_t v;
      std::memcpy(&v, p + (i + k) * 4, 8);
      all &= v;
    }
    if ((all & kAlpha) != kAlpha) return false;
  }
  for (; i < n; ++i)
    if (p[i * 4 + 3] != 255) return false;
  return true;
}

Result<Bytes> encode_png(const imaging::Image& img) {
  if (img.width <= 0 || img.height <= 0) return err("png: image has no pixels");
  const std::uint64_t need =
      static_cast<std::uint64_t>(img.width) * static_cast<std::uint64_t>(img.height) * 4;
  if (img.rgba.size() != need) return err("rgba size mismatch");
  auto png = fully_opaque(img) ? imaging::encode_png_rgb(img) : imaging::encode_png(img);
  if (!png) return err(png.error());
  return std::move(*png);
}

Status write_file_atomic(const fs::path& path, const Bytes& bytes) {
  if (files::has_nul(path.native())) return err(files::kNulInPath);
  files::WriteOptions opt;
  opt.mode = 0666;
  if (int e = files::write_file_atomic(path, bytes.data(), bytes.size(), opt)) return err(errno_text(e));
  return Status::success();
}

Status write_png(const fs::path& path, const imaging::Image& img) {
  auto png = output::encode_png(img);
  if (!png) return err(png.error());
  return write_file_atomic(path, *png);
}

Status write_private_png(const fs::path& path, const imaging::Image& img) {
  if (img.width <= 0 || img.height <= 0) return err("png: image has no pixels");
  auto png = imaging::encode_png(img);
  if (!png) return err(png.error());
  // Private (0600), never replacing an existing name, and whole or not at all.
  files::WriteOptions opt;
  opt.mode = 0600;
  opt.place = files::Place::NoReplace;
  if (int e = files::write_file_atomic(path, png->data(), png->size(), opt)) return err(errno_text(e));
  return Status::success();
}

std::string unique_base_name(std::chrono::system_clock::time_point t) {
  return "Lumivane-" + format_local(t, "%Y%m%d-%H%M%S");
}

std::vector<std::string> unique_candidates(const std::string& base) {
  std::vector<std::string> out;
  out.reserve(100);
  out.push_back(base + ".png");
  for (int n = 1; n <= 99; ++n) out.push_back(base + "_" + two_digits(n) + ".png");
  return out;
}

Result<std::string> save_bytes_unique(const Bytes& png, const fs::path& folder,
                                      std::chrono::system_clock::time_point now) {
  if (files::has_nul(folder.native())) return err(files::kNulInPath);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(ec.message());
  const std::string base = unique_base_name(now);
  // The whole image goes to a temporary file first, then is linked into the first free
  // name without replacing: a crash never leaves a truncated capture under a real name, and
  // a parallel save that took a name makes this one move on.
  files::WriteOptions opt;
  opt.mode = 0666;
  // Complete before it has its name is all that a crash of the program can see. The flush
  // to the device waits for the disk (milliseconds, at times far more), so it follows on the
  // blocking pool once the capture is in place.
  opt.sync = false;
  fs::path tmp;
  if (int e = files::write_temp_file(folder / (base + ".png"), png.data(), png.size(), opt, tmp)) {
    if (!tmp.empty()) ::unlink(tmp.c_str());
    return err(errno_text(e));
  }
  struct Cleanup {
    const fs::path& p;
    ~Cleanup() { ::unlink(p.c_str()); }
  } cleanup{tmp};
  for (const std::string& name : unique_candidates(base)) {
    const fs::path p = folder / name;
    int e = files::place_temp_file(tmp, p, files::Place::NoReplace);
    if (e == EEXIST) continue;
    if (e != 0) return err(errno_text(e));
    tasks().blocking().post([p] { flush_to_disk(p); });
    return p.string();
  }
  return err("cannot find a unique filename for " + base + " (too many captures in one second)");
}

Result<std::string> save_png_unique(const imaging::Image& img, const fs::path& folder,
                                    std::chrono::system_clock::time_point now) {
  auto png = output::encode_png(img);
  if (!png) return err(png.error());
  return save_bytes_unique(*png, folder, now);
}

Bytes to_png_bytes(Bytes bytes) {
  auto img = imaging::decode_image(bytes);
  if (!img) return bytes;
  auto png = output::encode_png(*img);
  if (!png) return bytes;
  return std::move(*png);
}

}  // namespace lv::output
