// Thumbnails of library entries: their size, the JPEG of a picture, its file under
// thumbnails_dir(), and the start's sweep of what a crash or a lost row left there.
#include "archive/thumbnails.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <system_error>
#include <utility>

#include "archive/log.h"
#include "core/files.h"
#include "core/log.h"

namespace lv::archive {

// Both sides are scaled by the smaller of the two ratios, so the longer side becomes 360 and the
// proportions hold. For 1920 x 1080 the ratios are 0.1875 and 0.3333; 0.1875 gives 360 x 202.5,
// rounded to 360 x 203. Both sides must be above zero, as they are divisors.
std::pair<int, int> thumbnail_size(int width, int height) {
  double ratio = std::min(static_cast<double>(kThumbSide) / width,
                          static_cast<double>(kThumbSide) / height);
  long w = std::lround(width * ratio);
  long h = std::lround(height * ratio);
  // A very long strip would round to no pixels: 4000 x 2 has the ratio 0.09, its height 0.18
  // rounds to 0 and is raised to 1.
  return {static_cast<int>(std::max(1L, w)), static_cast<int>(std::max(1L, h))};
}

Result<std::vector<std::uint8_t>> encode_thumbnail(const lv::imaging::Image& picture) {
  using R = Result<std::vector<std::uint8_t>>;
  // Refused first, because the size calculation divides by the width and height.
  if (picture.empty()) return err("empty picture");
  auto [w, h] = thumbnail_size(picture.width, picture.height);
  lv::imaging::Image small = lv::imaging::resize(picture, w, h);
  // Alpha is dropped, not blended: transparent areas show their stored colour.
  for (std::size_t i = 3; i < small.rgba.size(); i += 4) small.rgba[i] = 255;
  auto jpeg = lv::imaging::encode_jpeg(small, 80);
  if (!jpeg) return err("jpeg: " + jpeg.error());
  return R(std::move(*jpeg));
}

Result<std::string> store_thumbnail(const std::vector<std::uint8_t>& jpeg, const std::string& uuid) {
  using R = Result<std::string>;
  fs::path dir = thumbnails_dir();
  std::error_code ec;
  // A folder that exists already is no error here.
  fs::create_directories(dir, ec);
  if (ec) return err(ec.message());
  fs::path out = dir / (uuid + ".jpg");
  // Complete or not at all: a crash leaves only a temporary file, cleared at the next start.
  lv::files::WriteOptions opt;
  opt.sync = false;  // a lost thumbnail is made again by the backfill
  if (int e = lv::files::write_file_atomic(out, jpeg.data(), jpeg.size(), opt)) return err(lv::files::os_error_text(e));
  return R(out.string());
}

Result<std::string> write_thumbnail(const lv::imaging::Image& picture, const std::string& uuid) {
  auto jpeg = encode_thumbnail(picture);
  if (!jpeg) return err(jpeg.error());
  return store_thumbnail(*jpeg, uuid);
}

Result<lv::imaging::Image> decode_for_thumbnail(const std::vector<std::uint8_t>& bytes) {
  using R = Result<lv::imaging::Image>;
  std::span<const std::uint8_t> span(bytes.data(), bytes.size());
  // The PNG's declared size is checked before decoding, so an oversized one is refused before its
  // pixels are unpacked. Bytes without a PNG size go straight to the decoder.
  if (auto size = lv::imaging::png_size(span)) {
    // Multiplied in 64 bits: 70000 x 70000 would overflow 32. A negative side counts as 0.
    std::uint64_t px = static_cast<std::uint64_t>(std::max(0, size->first)) *
                       static_cast<std::uint64_t>(std::max(0, size->second));
    if (px > lv::imaging::kMaxPixels) return err("decode: image too large");
  }
  auto img = lv::imaging::decode_image(span);
  if (!img) return err("decode: " + img.error());
  return R(std::move(*img));
}

Result<std::string> thumbnail_from_bytes(const std::vector<std::uint8_t>& bytes,
                                         const std::string& uuid) {
  auto img = decode_for_thumbnail(bytes);
  if (!img) return err(img.error());
  return write_thumbnail(*img, uuid);
}

// The temporary files go first and stay counted even when a later step gives up. The thumbnails
// are listed before their rows are looked up: indexing commits a row before it writes the file, so
// a new entry's listed file finds its row.
std::size_t sweep_thumbnail_leftovers(ArchiveDb& db) {
  fs::path dir = thumbnails_dir();
  if (auto ours = lv::files::check_own_folder(dir); !ours) {
    L().warn("[archive] 썸네일 폴더 정리 건너뜀: {}", ours.error());
    return 0;
  }
  std::size_t removed = lv::files::remove_stale_temps(dir);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return removed;
  std::vector<std::pair<std::string, fs::path>> found;
  // A listing error ends the loop, and the files found until then are still checked.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".jpg" && safe_uuid(p.stem().string()) && it->is_regular_file(ec))
      found.emplace_back(p.stem().string(), p);
  }
  if (found.empty()) return removed;
  auto known = with_locked<std::vector<bool>>(db, [&](sql::Connection& c) {
    sql::Statement st(c, "SELECT 1 FROM captures WHERE uuid = ?1");
    std::vector<bool> out;
    for (const auto& f : found) {
      // SQLite refuses a new bind on a statement that has been stepped and not reset.
      st.reset();
      st.bind(1, f.first);
      out.push_back(st.step());
    }
    return out;
  });
  if (!known) return removed;  // unsure: keep them
  // known holds one answer per found file in the same order, so one index serves both. A file that
  // is already gone is not counted.
  for (std::size_t i = 0; i < found.size(); ++i)
    if (!(*known)[i] && fs::remove(found[i].second, ec)) ++removed;
  return removed;
}

}  // namespace lv::archive
