#pragma once
// Images as 8-bit RGBA rows without padding, and the codecs the program needs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "core/result.h"

namespace lv::imaging {

// Decoders refuse images above this many pixels before allocating.
inline constexpr std::uint64_t kMaxPixels = 1ull << 28;

struct Image {
  int width = 0;
  int height = 0;
  PixelBytes rgba;  // width * height * 4 bytes

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0) {}
  bool empty() const { return width <= 0 || height <= 0; }
  std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
  std::uint8_t* pixel(int x, int y) {
    return rgba.data() + static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(x) * 4;
  }
  const std::uint8_t* pixel(int x, int y) const {
    return rgba.data() + static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(x) * 4;
  }
};

// 8-bit RGBA PNG (colour type 6), rows filtered adaptively, deflated on every usable core
// (see png_encode.h); the bytes are the same whatever the number of cores.
Result<std::vector<std::uint8_t>> encode_png(const Image& img);
// The same as 8-bit RGB (colour type 2), alpha dropped.
Result<std::vector<std::uint8_t>> encode_png_rgb(const Image& img);
// One 8-bit gray channel, `width` bytes a row, encoded on the calling thread alone (the text
// recogniser's input: each recognition runs on the one thread that asked for it).
Result<std::vector<std::uint8_t>> encode_png_gray(std::span<const std::uint8_t> gray, int width,
                                                  int height);
Result<std::vector<std::uint8_t>> encode_jpeg(const Image& img, int quality);

bool is_png(std::span<const std::uint8_t> bytes);
bool is_jpeg(std::span<const std::uint8_t> bytes);
// PNG width and height from the header, without decoding.
std::optional<std::pair<int, int>> png_size(std::span<const std::uint8_t> bytes);
// PNG or JPEG width and height from the header, without decoding the pixels.
std::optional<std::pair<int, int>> image_size(std::span<const std::uint8_t> bytes);

Result<Image> decode_png(std::span<const std::uint8_t> bytes);
Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes);
bool is_gif(std::span<const std::uint8_t> bytes);
// The first frame of a GIF on its logical screen; transparent pixels stay transparent.
Result<Image> decode_gif(std::span<const std::uint8_t> bytes);
// The GIF's display time in seconds: the sum of its frames' delays (hundredths of a second)
// over 100, every frame decoded; 0 when it is not a GIF or does not decode to its end.
double gif_duration_secs(std::span<const std::uint8_t> bytes);
// The same for the file at `path`; 0 when it is not a regular file or cannot be read.
double gif_file_duration_secs(const std::filesystem::path& path);
// PNG, JPEG or GIF by signature.
Result<Image> decode_image(std::span<const std::uint8_t> bytes);

// The region (clipped to the image); empty when nothing is left.
Image crop(const Image& img, int x, int y, int w, int h);
// Area-averaging downscale / bilinear upscale to exactly w x h.
Image resize(const Image& img, int w, int h);
// Scales to fit inside max_w x max_h keeping the aspect ratio; never enlarges.
Image fit_within(const Image& img, int max_w, int max_h);

// "Source over" of `top` onto `base` at (x, y).
void composite_over(Image& base, const Image& top, int x, int y);

}  // namespace lv::imaging
