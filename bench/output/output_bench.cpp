// PNG encoding of desktop-like screen content: the program's encoder (output::encode_png)
// against libpng at its default level (6) with adaptive filtering. Counters give the file
// size, so the speed/size trade can be read side by side.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <random>

#include "imaging/libpng_reference.h"
#include "output/png_output.h"

using lv::imaging::Image;

namespace {

void fill(Image& img, int x0, int y0, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  for (int y = std::max(0, y0); y < std::min(img.height, y0 + h); ++y)
    for (int x = std::max(0, x0); x < std::min(img.width, x0 + w); ++x) {
      auto* p = img.pixel(x, y);
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
}

// A desktop: gradient wallpaper, a panel, windows with title bars, text-like glyph runs,
// toolbar icons and one photo-like area with noise, at the given size.
Image desktop(int w, int h) {
  Image img(w, h);
  const double k = w / 1920.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(30 + 40 * y / h);
      p[1] = static_cast<std::uint8_t>(60 + 80 * x / w);
      p[2] = static_cast<std::uint8_t>(120 + 60 * (x + y) / (w + h));
      p[3] = 255;
    }
  fill(img, 0, h - int(40 * k), w, int(40 * k), 32, 32, 36);
  std::mt19937 rng(42);
  struct Win {
    int x, y, w, h;
  };
  const Win wins[] = {{120, 80, 1100, 720}, {700, 260, 1000, 640}, {60, 600, 560, 380}};
  for (const auto& wd : wins) {
    int x = int(wd.x * k), y = int(wd.y * k), ww = int(wd.w * k), wh = int(wd.h * k);
    fill(img, x, y, ww, int(32 * k), 230, 230, 235);
    fill(img, x, y + int(32 * k), ww, wh - int(32 * k), 252, 252, 252);
    // Lines of "text": short dark runs with anti-aliased edges.
    const int line = int(20 * k), glyph = std::max(2, int(7 * k));
    for (int ty = y + int(50 * k); ty + line < y + wh - int(10 * k); ty += line) {
      int tx = x + int(16 * k);
      int end = x + ww - int(16 * k) - int(rng() % (ww / 3 + 1));
      while (tx < end) {
        int word = 2 + int(rng() % 9);
        for (int c = 0; c < word && tx < end; ++c, tx += glyph) {
          const std::uint8_t shade = static_cast<std::uint8_t>(20 + rng() % 60);
          for (int gy = ty + 4; gy < ty + line - 5; ++gy)
            for (int gx = tx; gx < tx + glyph - 2; ++gx)
              if (((gx * 7 + gy * 13 + c) % 5) < 3 && gx < img.width && gy < img.height) {
                auto* p = img.pixel(gx, gy);
                p[0] = p[1] = p[2] = shade;
              }
        }
        tx += glyph;
      }
    }
  }
  // A photo-like picture inside the second window.
  int px = int(760 * k), py = int(320 * k), pw = int(420 * k), ph = int(300 * k);
  std::normal_distribution<double> noise(0, 6);
  for (int y = py; y < py + ph && y < h; ++y)
    for (int x = px; x < px + pw && x < w; ++x) {
      auto* p = img.pixel(x, y);
      double v = 128 + 60 * std::sin(x * 0.03 / k) * std::cos(y * 0.02 / k);
      p[0] = static_cast<std::uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(v * 0.8 + noise(rng), 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(200 - v * 0.5 + noise(rng), 0.0, 255.0));
    }
  return img;
}

const Image& image_for(int w) {
  static const Image hd = desktop(1920, 1080);
  static const Image uhd = desktop(3840, 2160);
  return w == 1920 ? hd : uhd;
}

void BM_EncodeChosen(benchmark::State& state) {
  const Image& img = image_for(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto r = lv::output::encode_png(img);
    size = r ? r->size() : 0;
    benchmark::DoNotOptimize(size);
  }
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_EncodeLibpngDefault(benchmark::State& state) {
  const Image& img = image_for(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    size = lv::imaging::reference::libpng_encode_rgb(img, 6, PNG_ALL_FILTERS).size();
    benchmark::DoNotOptimize(size);
  }
  state.counters["bytes"] = static_cast<double>(size);
}

// A candidate setting for the encoder: zlib level 2 with the Up filter.
void BM_EncodeLibpngLevel2Up(benchmark::State& state) {
  const Image& img = image_for(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    size = lv::imaging::reference::libpng_encode_rgb(img, 2, PNG_FILTER_UP).size();
    benchmark::DoNotOptimize(size);
  }
  state.counters["bytes"] = static_cast<double>(size);
}

}  // namespace

BENCHMARK(BM_EncodeChosen)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLibpngDefault)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLibpngLevel2Up)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
