// Snapshot costs: one copy of the whole screen by MIT-SHM and by plain GetImage (each
// including the BGRX->RGBA conversion) beside a plain client's Xlib XGetImage, the JPEG
// preview at quality 75, and both together.
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/snapshot_bench
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "imaging/image.h"
#include "platform/snapshot_services.h"
#include "snapshot/desktop.h"
#include "snapshot/snapshot.h"
#include "snapshot/states.h"
#include "support/real_desktop.h"
// Last: Xlib's macros (None, Status) would shadow names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

void copy_screen(benchmark::State& st, lv::platform::CopyMethod method) {
  if (!have_display()) {
    st.SkipWithError("no DISPLAY");
    return;
  }
  auto m = lv::test::real_desktop().display->screen_metrics();
  auto copier = lv::test::real_desktop().copier;
  // Untimed first copy: the server's and our first touch of the buffers is not the copy.
  (void)copier->copy(0, 0, m.width, m.height, method);
  for (auto _ : st) {
    auto r = copier->copy(0, 0, m.width, m.height, method);
    if (!r.ok()) {
      st.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->image.rgba.data());
  }
  st.SetLabel(std::to_string(m.width) + "x" + std::to_string(m.height));
  st.SetBytesProcessed(std::int64_t(st.iterations()) * m.width * m.height * 4);
}

// The plain client's way, for comparison: one Xlib XGetImage of the root (no conversion).
void BM_XlibGetImage(benchmark::State& st) {
  Display* d = have_display() ? XOpenDisplay(nullptr) : nullptr;
  if (!d) {
    st.SkipWithError("no DISPLAY");
    return;
  }
  Window root = DefaultRootWindow(d);
  int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
  if (XImage* warm = XGetImage(d, root, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap)) XDestroyImage(warm);
  for (auto _ : st) {
    XImage* img = XGetImage(d, root, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img) {
      st.SkipWithError("XGetImage failed");
      break;
    }
    benchmark::DoNotOptimize(img->data);
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  st.SetLabel(std::to_string(w) + "x" + std::to_string(h));
  st.SetBytesProcessed(std::int64_t(st.iterations()) * w * h * 4);
}

void BM_CopySharedMemory(benchmark::State& st) { copy_screen(st, lv::platform::CopyMethod::SharedMemory); }
void BM_CopyGetImage(benchmark::State& st) { copy_screen(st, lv::platform::CopyMethod::GetImage); }

// A screen-like picture: flat areas, gradients and some text-like noise.
lv::imaging::Image test_picture(int w, int h) {
  lv::imaging::Image img(w, h);
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.pixel(x, y);
      bool panel = (x / 240 + y / 180) % 2 == 0;
      seed = seed * 1664525u + 1013904223u;
      std::uint8_t noise = (y % 24 < 12 && x % 300 < 200) ? std::uint8_t(seed >> 24) : 0;
      p[0] = panel ? 240 : std::uint8_t(x * 255 / w);
      p[1] = panel ? 240 : std::uint8_t(y * 255 / h);
      p[2] = std::uint8_t(panel ? 245 - noise / 2 : 128);
      p[3] = 255;
    }
  return img;
}

void BM_JpegQuality75(benchmark::State& st) {
  auto img = test_picture(int(st.range(0)), int(st.range(1)));
  std::size_t size = 0;
  for (auto _ : st) {
    auto r = lv::imaging::encode_jpeg(img, 75);
    size = r ? r->size() : 0;
    benchmark::DoNotOptimize(size);
  }
  st.counters["jpeg_bytes"] = double(size);
}

void BM_SnapshotToJpeg(benchmark::State& st) {
  if (!have_display()) {
    st.SkipWithError("no DISPLAY");
    return;
  }
  static lv::test::RealDesktopContext t;
  lv::snapshot::register_snapshot_states();
  lv::snapshot::give_snapshot_context(t.ctx, {});
  auto m = lv::test::real_desktop().display->screen_metrics();
  for (auto _ : st) {
    auto c = lv::snapshot::copy_screen_rect(0, 0, m.width, m.height);
    if (!c.ok()) {
      st.SkipWithError(c.error().c_str());
      break;
    }
    lv::imaging::Image img;
    img.width = int(c->width);
    img.height = int(c->height);
    img.rgba = std::move(c->rgba);
    auto r = lv::imaging::encode_jpeg(img, 75);
    benchmark::DoNotOptimize(r);
  }
  st.SetLabel(std::to_string(m.width) + "x" + std::to_string(m.height));
}

BENCHMARK(BM_XlibGetImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopySharedMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyGetImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegQuality75)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotToJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
