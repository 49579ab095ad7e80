#pragma once
// Logical regions of the snapshot cut out as physical pixels, pixel-format helpers and the
// JPEG preview of the snapshot that the overlay page shows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "core/result.h"
#include "snapshot/cut.h"
#include "snapshot/snapshot.h"

namespace lv::snapshot {

struct RegionCut {
  PixelBytes pixels;  // RGBA
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
};

// Error "no snapshot" without one.
Result<RegionCut> snapshot_region_rgba(const SnapshotState& state, double x, double y, double w, double h);

struct RegionDims {
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
};
// [width, height, scale] of the cut snapshot_region_rgba would make; error "no snapshot".
std::optional<RegionDims> snapshot_region_dims(const SnapshotState& state, double x, double y,
                                               double w, double h);

// An 8-bit RGBA PNG; "rgba 크기 불일치" for a short buffer, "png encode: ..." on failure.
Result<std::vector<std::uint8_t>> rgba_to_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// Writes a new preview file "sc_preview_<ms>_<uuid>.jpg" (quality 75) into the private
// captures folder and keeps the newest 100 previews; its path.
Result<std::string> write_snapshot_jpeg(const imaging::Image& image);
// The same as a lossless RGB PNG, "sc_preview_<ms>_<uuid>.png"; keeps the newest 3 of them
// (a screen-sized one is some megabytes).
Result<std::string> write_snapshot_png(const imaging::Image& image);
// Removes the oldest previews beyond `keep` (names "sc_preview_*" ending in `extension` only).
void prune_previews(const std::string& folder, std::size_t keep = 100, std::string_view extension = ".jpg");

// A new preview of `snap`, cached in JpegCache; one that is being encoded for it already is
// waited for instead.
Result<std::string> preview_of(const std::shared_ptr<const Snapshot>& snap);
// Fills JpegCache from the current snapshot (logs failures); blocking, run it as a task.
void refresh_jpeg_cache();
// Spawns refresh_jpeg_cache as a task.
void spawn_refresh_jpeg_cache();

// The preview path for the page: the cached one while its file exists, else a new encoding
// of the current snapshot; "no snapshot" without one.
Result<std::string> get_snapshot_path();
// A new lossless picture of the current snapshot, for a page that shows the frozen screen
// exactly beneath what it draws; "no snapshot" without one.
Result<std::string> get_snapshot_picture();

}  // namespace lv::snapshot
