// PNG encoding of real screens (shared/bench-images, or the folders given as arguments):
// the program's encoder (output::encode_png, what a saved capture goes through) against
// libpng at its defaults (zlib level 6, adaptive filters), and against libpng at zlib
// level 2 with the Up filter (the settings the program used before). Each image is decoded
// once; only encoding is timed. Prints min/median of the runs, the file sizes and the
// ratios to libpng's defaults. Run it as bench/png_encode.sh to get all cores and 2 cores.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/task_runtime.h"
#include "imaging/libpng_reference.h"
#include "imaging/png_encode.h"
#include "output/png_output.h"

namespace fs = std::filesystem;
using lv::imaging::Image;

namespace {

Image load(const fs::path& path) {
  std::vector<std::uint8_t> file;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) file.insert(file.end(), buf, buf + n);
    std::fclose(f);
  }
  return lv::imaging::reference::libpng_decode(file);
}

struct Figures {
  double min_ms = 0, median_ms = 0;
  std::size_t bytes = 0;
};

Figures measure(int runs, const std::function<std::size_t()>& encode) {
  std::vector<double> ms;
  Figures f;
  f.bytes = encode();  // warm-up
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f.bytes = encode();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  f.min_ms = ms.front();
  f.median_ms = ms[ms.size() / 2];
  return f;
}

void row(const char* name, const Figures& f, const Figures& base) {
  std::printf("  %-26s %8.2f %8.2f ms %9zu B   speed x%.2f / x%.2f   size %.3f\n", name, f.min_ms,
              f.median_ms, f.bytes, base.min_ms / f.min_ms, base.median_ms / f.median_ms,
              static_cast<double>(f.bytes) / static_cast<double>(base.bytes));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> dirs;
  for (int i = 1; i < argc; ++i) dirs.emplace_back(argv[i]);
  if (dirs.empty()) dirs.emplace_back(LV_BENCH_IMAGES);
  const int runs = std::getenv("LV_BENCH_RUNS") ? std::atoi(std::getenv("LV_BENCH_RUNS")) : 11;
  std::printf(
      "PNG encoding on %d usable cores, %d runs: min median, bytes, ratio to libpng defaults "
      "(speed: libpng time / this time, min / median; size: this / libpng)\n",
      int(lv::usable_cores()), runs);
  std::vector<fs::path> files;
  for (const auto& d : dirs) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(d, ec))
      if (e.path().extension() == ".png") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::printf("no images found (shared/bench-images beside the sources, or give folders)\n");
    return 0;
  }
  for (const auto& file : files) {
    Image img = load(file);
    if (img.empty()) continue;
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
    std::printf("%s (%dx%d)\n", file.filename().c_str(), img.width, img.height);
    const Figures base = measure(runs, [&] { return lv::imaging::reference::libpng_encode_rgb(img).size(); });
    const Figures ours = measure(runs, [&] { return lv::output::encode_png(img)->size(); });
    const Figures before = measure(runs, [&] { return lv::imaging::reference::libpng_encode_rgb(img, 2, PNG_FILTER_UP).size(); });
    row("lumivane", ours, base);
    row("libpng defaults", base, base);
    row("libpng level 2, Up filter", before, base);
  }
  return 0;
}
