#pragma once
// libpng itself as the reference for the program's PNG encoder, in tests and benchmarks:
// encoding RGB at a chosen zlib level and filter set (its defaults: level 6, adaptive
// filters), and decoding anything to RGBA.
#include <png.h>

#include <cstring>
#include <vector>

#include "imaging/image.h"

namespace lv::imaging::reference {

inline void append_to_vector(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// RGB (alpha dropped) through libpng; level and filters < 0 keep libpng's defaults.
inline std::vector<std::uint8_t> libpng_encode_rgb(const Image& img, int level = -1, int filters = -1) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append_to_vector, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (level >= 0) png_set_compression_level(png, level);
  if (filters >= 0) png_set_filter(png, 0, filters);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(img.width) * 3);
  for (int y = 0; y < img.height; ++y) {
    const auto* src = img.pixel(0, y);
    for (int x = 0; x < img.width; ++x) std::memcpy(row.data() + x * 3, src + x * 4, 3);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// libpng's own reading to RGBA; an empty image when libpng refuses the data.
inline Image libpng_decode(const std::uint8_t* data, std::size_t size) {
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&pi, data, size)) return {};
  pi.format = PNG_FORMAT_RGBA;
  Image img(static_cast<int>(pi.width), static_cast<int>(pi.height));
  if (!png_image_finish_read(&pi, nullptr, img.rgba.data(), 0, nullptr)) return {};
  return img;
}
inline Image libpng_decode(const std::vector<std::uint8_t>& png) { return libpng_decode(png.data(), png.size()); }

}  // namespace lv::imaging::reference
