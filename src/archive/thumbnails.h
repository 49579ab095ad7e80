#pragma once
// Thumbnails of library entries: <thumbnails_dir>/<uuid>.jpg, a JPEG of the picture fitted into
// kThumbSide x kThumbSide.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/db.h"
#include "core/result.h"
#include "imaging/image.h"

namespace lv::archive {

inline constexpr int kThumbSide = 360;

// Thumbnail size: the picture fitted into 360 x 360 (enlarging small ones).
std::pair<int, int> thumbnail_size(int width, int height);
// Decodes PNG or JPEG bytes and writes <thumbnails_dir>/<uuid>.jpg.
Result<std::string> thumbnail_from_bytes(const std::vector<std::uint8_t>& bytes,
                                         const std::string& uuid);
Result<std::string> write_thumbnail(const lv::imaging::Image& picture, const std::string& uuid);
// The two halves of write_thumbnail: the JPEG of a picture, and writing it (atomically) as
// <thumbnails_dir>/<uuid>.jpg. Indexing writes only after the entry's row is committed.
Result<std::vector<std::uint8_t>> encode_thumbnail(const lv::imaging::Image& picture);
Result<std::string> store_thumbnail(const std::vector<std::uint8_t>& jpeg, const std::string& uuid);
// At start: removes the thumbnail writers' temporary files that a crash left, and the
// thumbnails whose uuid has no row. Returns how many files went.
std::size_t sweep_thumbnail_leftovers(ArchiveDb& db);
// The picture of PNG or JPEG bytes, within the pixel cap.
Result<lv::imaging::Image> decode_for_thumbnail(const std::vector<std::uint8_t>& bytes);

}  // namespace lv::archive
