/*
 * Cuts logical regions out of the held snapshot as physical pixels and writes whole snapshots to
 * preview files. Both file writers share one path that encodes, writes a private file and then
 * prunes older ones of the same extension. JPEG previews also go through preview_of, where a
 * mutex-guarded future lets concurrent callers for one snapshot share a single encode. Its result
 * lands in JpegCache, which get_snapshot_path consults first.
 */
#include "snapshot/regions.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>

#include "core/paths.h"
#include "core/task_runtime.h"
#include "core/time_format.h"
#include "core/uuid.h"
#include "platform/window_list.h"
#include "snapshot/log_targets.h"
#include "snapshot/states.h"

namespace lv::snapshot {
namespace fs = std::filesystem;
Result<RegionCut> snapshot_region_rgba(const SnapshotState& state, double x, double y, double w, double h) {
  auto snap = state.current();
  if (!snap) return err("no snapshot");
  auto p = physical_region(snap->width(), snap->height(), snap->scale, x, y, w, h);
  RegionCut cut;
  cut.pixels = crop_rgba(snap->pixels(), snap->width(), p.x, p.y, p.width, p.height);
  cut.width = p.width;
  cut.height = p.height;
  cut.scale = snap->scale;
  return cut;
}

// Runs the same physical_region conversion as snapshot_region_rgba, so the size agrees with the
// real cut without copying pixels.
std::optional<RegionDims> snapshot_region_dims(const SnapshotState& state, double x, double y,
                                               double w, double h) {
  auto snap = state.current();
  if (!snap) return std::nullopt;
  auto p = physical_region(snap->width(), snap->height(), snap->scale, x, y, w, h);
  return RegionDims{p.width, p.height, snap->scale};
}

Result<std::vector<std::uint8_t>> rgba_to_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                              std::uint32_t height) {
  // The product of two 32-bit sizes and 4 can pass 64 bits, so it is computed in 128. A 1920×1080
  // image needs 8,294,400 bytes; a longer buffer is accepted and its tail ignored.
  unsigned __int128 need = (unsigned __int128)width * height * 4;
  if (need > rgba.size() || width > std::uint32_t(INT32_MAX) || height > std::uint32_t(INT32_MAX))
    return err("rgba 크기 불일치");
  imaging::Image img;
  img.width = int(width);
  img.height = int(height);
  img.rgba.assign(rgba.begin(), rgba.begin() + std::ptrdiff_t(need));
  auto enc = imaging::encode_png(img);
  if (!enc) return err("png encode: " + enc.error());
  return std::move(*enc);
}

void prune_previews(const std::string& folder, std::size_t keep, std::string_view extension) {
  std::error_code ec;
  std::vector<fs::path> previews;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The suffix test compares exactly the last four characters, so an extension of any other
    // length matches nothing.
    if (name.size() >= 11 && name.rfind("sc_preview_", 0) == 0 && name.size() >= 4 &&
        name.compare(name.size() - 4, 4, extension) == 0)
      previews.push_back(it->path());
  }
  if (previews.size() <= keep) return;
  // Millisecond stamps with equal digit counts sort by name in time order, oldest first. With 103
  // previews and keep at 100, indexes 0 to 2 are removed.
  std::sort(previews.begin(), previews.end());
  for (std::size_t i = 0; i + keep < previews.size(); ++i) fs::remove(previews[i], ec);
}

namespace {

Result<std::string> write_preview(const Result<std::vector<std::uint8_t>>& enc, const char* extension,
                                  std::size_t keep) {
  fs::path dir = lv::paths::capture_captures_dir();
  // Both the program's cache folder and the previews folder are private.
  if (dir.empty() || !lv::paths::ensure_private_dir(lv::paths::capture_cache_dir()) ||
      !lv::paths::ensure_private_dir(dir))
    return err("cannot create the preview folder " + dir.string() + ": " + std::strerror(errno));
  long long ms = std::max(0LL, lv::unix_millis());
  fs::path file = dir / ("sc_preview_" + std::to_string(ms) + "_" + lv::uuid_v4() + extension);
  // An encoding error returns before the file is created, so it leaves no empty preview behind.
  if (!enc) return err(enc.error());
  int fd = lv::paths::create_private_file(file);
  if (fd < 0) return err(std::string("create ") + file.string() + ": " + std::strerror(errno));
  const auto& bytes = *enc;
  std::size_t off = 0;
  // write may take only part of the buffer, so the loop resumes at off; an interrupted call is
  // simply repeated.
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is built first because close and remove may overwrite errno.
      Error e = err(std::string("write ") + file.string() + ": " + std::strerror(errno));
      ::close(fd);
      std::error_code ec;
      fs::remove(file, ec);
      return e;
    }
    off += std::size_t(n);
  }
  if (::close(fd) != 0) return err(std::string("write ") + file.string() + ": " + std::strerror(errno));
  prune_previews(dir.string(), keep, extension);
  return platform::sanitize_utf8(file.string(), 1 << 16);
}

}  // namespace

Result<std::string> write_snapshot_jpeg(const imaging::Image& image) {
  return write_preview(imaging::encode_jpeg(image, 75), ".jpg", 100);
}

Result<std::string> write_snapshot_png(const imaging::Image& image) {
  return write_preview(imaging::encode_png_rgb(image), ".png", 3);
}

namespace {

// The last preview asked for and the snapshot it is of.
std::mutex g_preview_m;
// Weak, so remembering the last preview does not keep a replaced snapshot's pixels in memory.
std::weak_ptr<const Snapshot> g_preview_of;
std::shared_future<Result<std::string>> g_preview;

// A finished preview whose file is still there.
bool still_usable(const std::shared_future<Result<std::string>>& f) {
  // An encode still running counts as usable: the zero wait only polls, and the caller does the
  // real waiting after releasing g_preview_m.
  if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return true;
  try {
    // get rethrows a failed encode's exception; that, like an error result, makes the next request
    // encode afresh.
    const Result<std::string>& r = f.get();
    std::error_code ec;
    return r.ok() && fs::exists(*r, ec);
  } catch (...) {
    return false;
  }
}

}  // namespace

// The activation starts the preview and the page asks for it a moment later: whoever asks
// while it is being encoded waits for that encode instead of making a second one.
Result<std::string> preview_of(const std::shared_ptr<const Snapshot>& snap) {
  std::promise<Result<std::string>> made;
  std::shared_future<Result<std::string>> known;
  {
    // Checking and publishing under one lock lets only one of two simultaneous callers become the
    // encoder. The encode itself runs outside it.
    std::lock_guard<std::mutex> l(g_preview_m);
    if (g_preview.valid() && g_preview_of.lock() == snap && still_usable(g_preview)) {
      known = g_preview;
    } else {
      g_preview_of = snap;
      g_preview = made.get_future().share();
    }
  }
  if (known.valid()) return known.get();
  Result<std::string> r = [&] {
    try {
      return write_snapshot_jpeg(snap->image);
    } catch (...) {
      // Waiters receive the real exception; otherwise the abandoned promise would give them a
      // broken_promise error.
      made.set_exception(std::current_exception());
      throw;
    }
  }();
  // The cache is filled before waiters wake, and only on success.
  if (r.ok()) state<JpegCache>().set(*r);
  made.set_value(r);
  return r;
}

void refresh_jpeg_cache() {
  auto snap = state<SnapshotState>().current();
  if (!snap) return;
  try {
    auto res = lv::tasks().block_on([snap] { return preview_of(snap); });
    if (!res.ok()) root_log().warn("[jpeg] encode failed: {}", res.error());
  } catch (const std::exception& e) {
    root_log().warn("[jpeg] task failed: {}", e.what());
  }
}

void spawn_refresh_jpeg_cache() {
  lv::tasks().spawn([] { refresh_jpeg_cache(); });
}

Result<std::string> get_snapshot_path() {
  // The cached path is not matched against the current snapshot; activate_region_overlay clears
  // the cache before starting a new preview.
  if (auto cached = state<JpegCache>().get()) {
    std::error_code ec;
    // A preview removed meanwhile (pruned, cleaned) is encoded again, never answered dead.
    if (fs::exists(*cached, ec)) return *cached;
  }
  auto snap = state<SnapshotState>().current();
  if (!snap) return err("no snapshot");
  return preview_of(snap);
}

Result<std::string> get_snapshot_picture() {
  auto snap = state<SnapshotState>().current();
  if (!snap) return err("no snapshot");
  // Nothing is cached or shared here: each call encodes and writes another file.
  return write_snapshot_png(snap->image);
}

}  // namespace lv::snapshot
