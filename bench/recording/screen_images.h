// The real screen images the recording benchmarks paint with, as 32-bit BGRA rows (the byte
// order of an X11 ZPixmap on little-endian); LV_BENCH_IMAGES overrides their folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image.h"

namespace lv::bench {

struct Bgra {
  int w = 0, h = 0;
  std::vector<std::uint8_t> px;
};

inline Bgra load_screen_image(const std::string& name) {
  const char* dir = std::getenv("LV_BENCH_IMAGES");
  std::filesystem::path p = std::filesystem::path(dir ? dir : LV_BENCH_IMAGES) / name;
  std::ifstream in(p, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto img = lv::imaging::decode_png(bytes);
  if (!img) {
    std::fprintf(stderr, "cannot read %s: %s\n", p.c_str(), img.error().c_str());
    std::exit(1);
  }
  const auto& px = img->rgba;
  Bgra b{img->width, img->height, std::vector<std::uint8_t>(px.begin(), px.end())};
  for (std::size_t i = 0; i + 3 < b.px.size(); i += 4) std::swap(b.px[i], b.px[i + 2]);
  return b;
}

}  // namespace lv::bench
