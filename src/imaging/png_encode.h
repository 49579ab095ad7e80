#pragma once
// The PNG encoder behind imaging::encode_png: rows filtered adaptively (per row the filter
// with the smallest sum of absolute values, as libpng chooses), then horizontal strips of
// rows deflated by libdeflate on several threads as independent raw-deflate segments, each
// but the last turned into a sync flush, joined into one zlib stream (adler32 combined).
// The strips depend only on the image size, so the bytes never depend on the thread count.
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/image.h"

namespace lv::imaging {

// Rgba: colour type 6; Rgb: colour type 2 from RGBA pixels, alpha dropped; Gray: colour
// type 0 from one byte a pixel.
enum class PngColour {
  Rgba,
  Rgb,
  Gray
};

struct PngEncodeOptions {
  PngColour colour = PngColour::Rgba;
  int threads = 0;  // 0: the processors this process may run on
};

// An RGBA image as Rgba or Rgb.
Result<std::vector<std::uint8_t>> encode_png_with(const Image& img, const PngEncodeOptions& opt);
// Rows without gaps: 4 bytes a pixel for Rgba and Rgb, 1 for Gray.
Result<std::vector<std::uint8_t>> encode_png_pixels(std::span<const std::uint8_t> pixels, int width,
                                                    int height, const PngEncodeOptions& opt);

}  // namespace lv::imaging
