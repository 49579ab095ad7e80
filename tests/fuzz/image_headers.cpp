// libFuzzer target: image files as the program reads them (a library entry, an editor's
// result, a dropped file): PNG, JPEG and GIF by content, their sizes from the headers and
// the pixel cap checked before any row is decoded. Every file is a picture or a refusal, and
// has a GIF display time (none when it is not a GIF).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "imaging/image.h"

namespace {

// A picture of up to the cap is a legal one, but a few bytes can declare it: filling and freeing
// a canvas of a billion bytes under the fuzzer's instrumentation outlasts its time limit on a
// busy machine, however sound the decoder. So sizes between this and the cap are left out (they
// take the same paths, only longer); a size over the cap still goes in, to be refused.
constexpr std::uint64_t kFuzzedPixels = 1ull << 22;

// The size the header declares: the canvas of a GIF (its logical screen), else PNG's or JPEG's.
std::optional<std::uint64_t> declared_pixels(std::span<const std::uint8_t> bytes) {
  if (lv::imaging::is_gif(bytes)) {
    if (bytes.size() < 10) return std::nullopt;
    const std::uint64_t w = bytes[6] | (bytes[7] << 8), h = bytes[8] | (bytes[9] << 8);
    return w * h;
  }
  auto s = lv::imaging::image_size(bytes);
  if (!s) return std::nullopt;
  return std::uint64_t(s->first) * std::uint64_t(s->second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  if (auto px = declared_pixels(bytes); px && *px > kFuzzedPixels && *px <= lv::imaging::kMaxPixels) return 0;
  auto declared = lv::imaging::png_size(bytes);
  const double secs = lv::imaging::gif_duration_secs(bytes);
  if (!(secs >= 0.0) || (secs > 0.0 && !lv::imaging::is_gif(bytes))) __builtin_trap();
  auto img = lv::imaging::decode_image(bytes);
  if (!img) {
    if (img.error().empty()) __builtin_trap();
    return 0;
  }
  const auto& pic = *img;
  if (pic.width <= 0 || pic.height <= 0) __builtin_trap();
  if (std::uint64_t(pic.width) * std::uint64_t(pic.height) > lv::imaging::kMaxPixels) __builtin_trap();
  if (pic.rgba.size() != std::size_t(pic.width) * std::size_t(pic.height) * 4) __builtin_trap();
  // A PNG decodes to the size its header declares.
  if (declared && lv::imaging::is_png(bytes) && (declared->first != pic.width || declared->second != pic.height))
    __builtin_trap();
  return 0;
}
