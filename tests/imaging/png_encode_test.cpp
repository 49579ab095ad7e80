// The strip-parallel PNG encoder against libpng itself: every image decodes through libpng
// to exactly its pixels, whatever its size, content and the number of threads.
#include "imaging/png_encode.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "imaging/image.h"
#include "imaging/libpng_reference.h"

namespace lv::imaging {
namespace {

namespace fs = std::filesystem;
using reference::libpng_decode;

std::uint8_t colour_type(const std::vector<std::uint8_t>& png) { return png.size() > 25 ? png[25] : 0xff; }

// The chunk types in order.
std::vector<std::string> chunks(const std::vector<std::uint8_t>& png) {
  std::vector<std::string> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t n = (std::size_t(png[at]) << 24) | (std::size_t(png[at + 1]) << 16) |
                          (std::size_t(png[at + 2]) << 8) | png[at + 3];
    out.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
    at += 12 + n;
  }
  return out;
}

Image opaque(Image img) {
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
  return img;
}

enum class Fill {
  Noise,
  Gradient,
  Solid,
  Transparent,
  AlphaSteps,
  Text
};

Image make(int w, int h, Fill fill, unsigned seed = 1) {
  Image img(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.pixel(x, y);
      switch (fill) {
        case Fill::Noise:
          for (int c = 0; c < 4; ++c) p[c] = static_cast<std::uint8_t>(rng());
          break;
        case Fill::Gradient:
          p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y);
          p[2] = static_cast<std::uint8_t>(x + y), p[3] = 255;
          break;
        case Fill::Solid:
          p[0] = 30, p[1] = 120, p[2] = 200, p[3] = 255;
          break;
        case Fill::Transparent:
          p[0] = static_cast<std::uint8_t>(x * 3), p[1] = 7, p[2] = static_cast<std::uint8_t>(y), p[3] = 0;
          break;
        case Fill::AlphaSteps:
          p[0] = static_cast<std::uint8_t>(rng() % 4 * 60), p[1] = p[0], p[2] = 255;
          p[3] = static_cast<std::uint8_t>((x / 3 + y) * 37);
          break;
        case Fill::Text: {
          const bool ink = ((x / 2 * 7 + y * 13) % 11) < 3 && (y / 14) % 2 == 0;
          p[0] = p[1] = p[2] = ink ? static_cast<std::uint8_t>(20 + rng() % 40) : 250;
          p[3] = 255;
          break;
        }
      }
    }
  return img;
}

struct Case {
  const char* name;
  int w, h;
  Fill fill;
};

// Edge sizes and contents: one pixel, odd widths, fewer rows than threads (a wide image of
// a few rows gets a strip per row), a single column, many strips, transparency.
const Case kCases[] = {
    {"one pixel", 1, 1, Fill::Noise},
    {"one row", 7, 1, Fill::Noise},
    {"one column", 1, 3001, Fill::Gradient},
    {"odd width", 333, 77, Fill::Noise},
    {"odd width text", 1001, 301, Fill::Text},
    {"fewer rows than threads", 30001, 3, Fill::Noise},
    {"two rows wide", 24001, 2, Fill::Gradient},
    {"solid", 640, 480, Fill::Solid},
    {"fully transparent", 257, 129, Fill::Transparent},
    {"alpha steps", 513, 300, Fill::AlphaSteps},
    {"full screen noise", 1920, 1080, Fill::Noise},
};

TEST(PngEncode, EveryCaseDecodesThroughLibpngToItsPixelsAsRgbaAndRgb) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Image img = make(c.w, c.h, c.fill);
    auto rgba = encode_png(img);
    ASSERT_TRUE(rgba) << rgba.error();
    EXPECT_EQ(colour_type(*rgba), 6);
    const Image back = libpng_decode(*rgba);
    ASSERT_EQ(back.width, c.w);
    ASSERT_EQ(back.height, c.h);
    EXPECT_TRUE(back.rgba == img.rgba);

    auto rgb = encode_png_rgb(img);
    ASSERT_TRUE(rgb) << rgb.error();
    EXPECT_EQ(colour_type(*rgb), 2);
    EXPECT_TRUE(libpng_decode(*rgb).rgba == opaque(img).rgba);
    // Our own decoder reads it the same.
    auto ours = decode_png(*rgb);
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_TRUE(ours->rgba == opaque(img).rgba);
  }
}

// One byte a pixel (the text recognition's prepared pages), odd sizes and many strips.
TEST(PngEncode, GrayDecodesThroughLibpngToItsBytes) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{999, 701}, std::pair{100001, 3}}) {
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(w) * h);
    std::mt19937 rng(static_cast<unsigned>(w));
    for (auto& g : gray) g = static_cast<std::uint8_t>(rng() % 7 * 40);
    auto png = encode_png_gray(gray, w, h);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(colour_type(*png), 0);
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&pi, png->data(), png->size()));
    pi.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> back(gray.size());
    ASSERT_TRUE(png_image_finish_read(&pi, nullptr, back.data(), 0, nullptr));
    EXPECT_TRUE(back == gray) << w << "x" << h;
  }
  EXPECT_FALSE(encode_png_gray(std::vector<std::uint8_t>(5), 3, 2));
}

TEST(PngEncode, TheBytesAreTheSameWhateverTheThreadCount) {
  for (Fill f : {Fill::Noise, Fill::Text}) {
    const Image img = make(800, 600, f);
    auto one = encode_png_with(img, {PngColour::Rgba, 1});
    ASSERT_TRUE(one) << one.error();
    for (int threads : {2, 3, 8, 64}) {
      auto many = encode_png_with(img, {PngColour::Rgba, threads});
      ASSERT_TRUE(many) << many.error();
      EXPECT_TRUE(*many == *one) << threads << " threads";
    }
  }
}

// Each strip's last block ends at some bit of its last byte; the join must hold for every
// one of the eight positions. Many strips of varied content meet all of them.
TEST(PngEncode, StripJoinsHoldForManyContents) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const Fill fill = seed % 3 == 0 ? Fill::Noise : (seed % 3 == 1 ? Fill::Text : Fill::AlphaSteps);
    const Image img = make(200 + static_cast<int>(seed), 300, fill, seed);
    auto png = encode_png(img);
    ASSERT_TRUE(png) << png.error();
    const auto types = chunks(*png);
    EXPECT_GE(std::count(types.begin(), types.end(), "IDAT"), 3) << seed;
    EXPECT_TRUE(libpng_decode(*png).rgba == img.rgba) << seed;
  }
}

TEST(PngEncode, ChunksAreHeaderDataEndWithoutExtras) {
  auto png = encode_png_rgb(make(1920, 1080, Fill::Text));
  ASSERT_TRUE(png);
  const auto types = chunks(*png);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
}

TEST(PngEncode, RefusesImagesWithoutPixels) {
  EXPECT_EQ(encode_png(Image()).error(), "png: image has no pixels");
  Image short_buffer(4, 4);
  short_buffer.rgba.resize(10);
  EXPECT_FALSE(encode_png_rgb(short_buffer));
}

// Real screens (a quarter of a desktop with terminals full of code, the main window, a piece
// of noisy wallpaper): bit-exact through libpng, and no bigger than 1.05 x libpng's defaults.
TEST(PngEncode, RealScreensDecodeExactlyAndStayNearLibpngSize) {
  const fs::path dir = fs::path(LV_SOURCE_DIR) / "tests/imaging/fixtures";
  int seen = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("screen_", 0) != 0) continue;
    SCOPED_TRACE(e.path().filename().string());
    std::vector<std::uint8_t> file(fs::file_size(e.path()));
    FILE* f = std::fopen(e.path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);
    const Image img = opaque(libpng_decode(file));
    ASSERT_FALSE(img.empty());
    auto png = encode_png_rgb(img);
    ASSERT_TRUE(png) << png.error();
    EXPECT_TRUE(libpng_decode(*png).rgba == img.rgba);
    const auto base = reference::libpng_encode_rgb(img);
    EXPECT_LE(static_cast<double>(png->size()), 1.05 * static_cast<double>(base.size()));
    ++seen;
  }
  EXPECT_EQ(seen, 3);
}

}  // namespace
}  // namespace lv::imaging
