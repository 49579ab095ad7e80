// Recording encoders on 10 s of generated 1920x1080 screen at 30 fps, built from real screen
// images: a mostly static UI walk-through (a pointer moving, windows opening, typing) and a
// motion-heavy clip (the whole screen panning under a moving window).
//
// GIF: our encoder at the "standard" quality (15 fps, 50 %, 128 colours) against ffmpeg's
// two passes, palettegen (128 colours) then paletteuse, at the same rate and size. Counters:
// file bytes, encoding seconds, PSNR of the played frames against the scaled source, and the
// realtime factor (10 s / encoding time).
// MP4: our encoder (libx264: superfast below four cores, veryfast from four; ABR at
// width x height x 30 x 0.12; GOP 2 s; no B-frames) against the ffmpeg command with the same
// settings. Counters: realtime factor and file bytes.
//
// Both sides get the same frames, generated on the fly on a thread of their own (for ffmpeg,
// the writer of its input pipe), and run on the same cores: the
// process pins itself to LV_BENCH_CORES processors (default 2) before anything starts, and
// ffmpeg inherits that.
#include <benchmark/benchmark.h>

#include "../bench_cores.h"
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/task_runtime.h"
#include "imaging/image.h"
#include "platform/recording_media.h"
#include "recording/encoder.h"
#include "recording/encoders/channel.h"
#include "recording/encoders/gif_encoder.h"
#include "recording/encoders/mp4_encoder.h"
#include "recording/gif_readback.h"
#include "screen_images.h"

namespace {

using namespace lv::recording;
namespace fs = std::filesystem;

constexpr int W = 1920, H = 1080, kFps = 30, kFrames = 300;
constexpr std::uint32_t kGifFps = 15, kGifScale = 50, kGifColors = 128;
constexpr int GW = W * int(kGifScale) / 100, GH = H * int(kGifScale) / 100;

using lv::bench::Bgra;
const auto load = lv::bench::load_screen_image;

struct Sources {
  Bgra text = load("desktop-text-1080p.png"), wall = load("desktop-wallpaper-1080p.png"),
       editor = load("app-editor-1000x750.png"), main = load("app-main-800x650.png");
};
const Sources& sources() {
  static Sources s;
  return s;
}

void blit(Bgra& dst, const Bgra& src, int x0, int y0) {
  for (int y = std::max(0, y0); y < std::min(dst.h, y0 + src.h); ++y) {
    int xa = std::max(0, x0), xb = std::min(dst.w, x0 + src.w);
    if (xa >= xb) continue;
    std::memcpy(&dst.px[(std::size_t(y) * dst.w + xa) * 4],
                &src.px[(std::size_t(y - y0) * src.w + (xa - x0)) * 4], std::size_t(xb - xa) * 4);
  }
}

void fill(Bgra& dst, int x0, int y0, int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  for (int y = std::max(0, y0); y < std::min(dst.h, y0 + h); ++y)
    for (int x = std::max(0, x0); x < std::min(dst.w, x0 + w); ++x) {
      auto* p = &dst.px[(std::size_t(y) * dst.w + x) * 4];
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
}

// A 12 x 19 arrow pointer, white with a black rim.
void pointer(Bgra& dst, int x, int y) {
  for (int r = 0; r < 19; ++r) {
    int len = std::min(r + 1, 12 - std::max(0, r - 12));
    fill(dst, x, y + r, len, 1, 0, 0, 0);
    if (len > 2) fill(dst, x + 1, y + r, len - 2, 1, 255, 255, 255);
  }
}

// Wraps the source around so the screen pans by (ox, oy).
void pan(Bgra& dst, const Bgra& src, int ox, int oy) {
  for (int y = 0; y < dst.h; ++y) {
    const int sy = (y + oy) % src.h;
    const int sx = ox % src.w;
    const std::uint8_t* row = &src.px[std::size_t(sy) * src.w * 4];
    std::uint8_t* out = &dst.px[std::size_t(y) * dst.w * 4];
    std::memcpy(out, row + std::size_t(sx) * 4, std::size_t(src.w - sx) * 4);
    std::memcpy(out + std::size_t(src.w - sx) * 4, row, std::size_t(sx) * 4);
  }
}

enum class Clip {
  StaticUi,
  Motion
};

void frame(Clip clip, int i, Bgra& f) {
  const auto& s = sources();
  f.w = W, f.h = H;
  f.px.resize(std::size_t(W) * H * 4);
  if (clip == Clip::Motion) {
    pan(f, s.wall, (i * 13) % W, (i * 7) % H);
    blit(f, s.editor, -200 + i * 5, 150 + int(120 * std::sin(i / 20.0)));
    pointer(f, 300 + i * 4, 500 + int(200 * std::cos(i / 15.0)));
    return;
  }
  if (i < 100) {
    blit(f, s.text, 0, 0);
    pointer(f, 200 + i * 9, 300 + i * 3);
  } else if (i < 200) {
    blit(f, s.wall, 0, 0);
    blit(f, s.main, 560, 215);
    if (i >= 150) fill(f, 600, 700, 120, 30, 250, 200, 120);  // a hovered button
    pointer(f, 1100 - (i - 100) * 5, 750 - (i - 100) * 2);
  } else {
    blit(f, s.text, 0, 0);
    blit(f, s.editor, 460, 165);
    for (int c = 0; c < (i - 200) / 3; ++c)
      fill(f, 520 + (c % 60) * 9, 300 + (c / 60) * 18, 7, 13, 30, 30, 30);
    if ((i / 15) % 2) fill(f, 520 + (((i - 200) / 3) % 60) * 9, 300, 2, 14, 0, 0, 0);  // caret
    pointer(f, 900, 600);
  }
}

const char* clip_name(Clip c) { return c == Clip::Motion ? "motion" : "static_ui"; }

using lv::bench::pin_cores;

// The files of one run; removed when the run ends.
const fs::path& out_dir() {
  static const fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("lv-recording-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

bool have_ffmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// Feeds every frame of the clip to a shell command's standard input; false when it failed.
bool pipe_frames(Clip clip, const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "w");
  if (!p) return false;
  Bgra f;
  for (int i = 0; i < kFrames; ++i) {
    frame(clip, i, f);
    if (std::fwrite(f.px.data(), 1, f.px.size(), p) != f.px.size()) break;
  }
  return ::pclose(p) == 0;
}

// Frames made on their own thread and handed over through a queue of 8, as the capture
// thread hands them to the encoder thread; the encoder side waits instead of dropping.
void feed(Clip clip, RecordingEncoder& enc) {
  auto [tx, rx] = Channel<VideoFrame>::make(8);
  std::thread producer([clip, tx = std::move(tx)]() mutable {
    Bgra f;
    for (int i = 0; i < kFrames; ++i) {
      frame(clip, i, f);
      tx.send(VideoFrame{std::move(f.px), std::uint64_t(i) * 1'000'000 / kFps});
    }
  });
  while (auto v = rx.recv()) enc.push_video_frame(std::move(*v));
  producer.join();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// PSNR of a GIF's frames, in order, against the scaled source frames it stands for.
double gif_psnr(Clip clip, const fs::path& gif, int& frames_out) {
  auto g = lv::test::read_gif(gif);
  frames_out = int(g.frames.size());
  if (!g.ok || g.width != GW || g.height != GH || g.frames.empty()) return 0;
  lv::platform::RgbaScaler scaler;
  std::vector<std::uint8_t> ref(std::size_t(GW) * GH * 4);
  Bgra f;
  double se = 0;
  std::uint64_t n = 0;
  for (std::size_t j = 0; j < g.frames.size(); ++j) {
    const int src = int(j) * kFps / int(kGifFps);
    if (src >= kFrames) break;
    frame(clip, src, f);
    for (std::size_t i = 0; i + 3 < f.px.size(); i += 4) std::swap(f.px[i], f.px[i + 2]);
    scaler.scale(f.px.data(), W, H, ref.data(), GW, GH);
    const auto& c = g.frames[j].canvas;
    for (std::size_t p = 0; p < std::size_t(GW) * GH; ++p)
      for (int k = 0; k < 3; ++k) {
        double d = double(c[p * 3 + k]) - double(ref[p * 4 + k]);
        se += d * d;
        ++n;
      }
  }
  double mse = se / double(std::max<std::uint64_t>(n, 1));
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Processor seconds of this process and its ended children, which load on the machine
// disturbs less than the wall time.
double cpu_seconds() {
  double t = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    t += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return t;
}

void report(benchmark::State& st, double secs, double cpu0, const fs::path& file) {
  st.SetIterationTime(secs);
  st.counters["cpu_secs"] = cpu_seconds() - cpu0;
  st.counters["bytes"] = double(fs::file_size(file));
  st.counters["secs"] = secs;
  st.counters["realtime_x"] = (double(kFrames) / kFps) / secs;
}

void BM_GifOurs(benchmark::State& st, Clip clip) {
  pin_cores();
  const fs::path out = out_dir() / (std::string("ours-") + clip_name(clip) + ".gif");
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds();
    GifEncoder enc;
    EncoderConfig c;
    c.output_path = out;
    c.quality = GifQuality{kGifFps, kGifScale, kGifColors};
    c.width = W, c.height = H, c.fps = kFps, c.max_duration_ms = 20000;
    if (!enc.init(c).ok()) return st.SkipWithError("init failed");
    feed(clip, enc);
    auto s = enc.finalize();
    if (!s.ok()) return st.SkipWithError(s.error().text().c_str());
    report(st, seconds_since(t0), cpu0, out);
  }
  int n = 0;
  st.counters["psnr_db"] = gif_psnr(clip, out, n);
  st.counters["frames"] = n;
}

void BM_GifFfmpeg(benchmark::State& st, Clip clip) {
  pin_cores();
  if (!have_ffmpeg())
    return st.SkipWithError("the ffmpeg command is missing (apt-get install ffmpeg)");
  const fs::path dir = out_dir();
  const fs::path out = dir / (std::string("ffmpeg-") + clip_name(clip) + ".gif");
  const fs::path pal = dir / "palette.png";
  const std::string in =
      "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30 -i - ";
  const std::string vf =
      "fps=15,scale=" + std::to_string(GW) + ":" + std::to_string(GH) + ":flags=bilinear";
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds();
    if (!pipe_frames(clip, in + "-vf '" + vf + ",palettegen=max_colors=128' " + pal.string()) ||
        !pipe_frames(clip, in + "-i " + pal.string() + " -lavfi '" + vf +
                               " [x]; [x][1:v] paletteuse' " + out.string()))
      return st.SkipWithError("ffmpeg failed");
    report(st, seconds_since(t0), cpu0, out);
  }
  int n = 0;
  st.counters["psnr_db"] = gif_psnr(clip, out, n);
  st.counters["frames"] = n;
}

std::uint32_t mp4_bitrate() { return std::uint32_t(W * H * 30 * 0.12); }

void BM_Mp4Ours(benchmark::State& st, Clip clip) {
  pin_cores();
  const fs::path out = out_dir() / (std::string("ours-") + clip_name(clip) + ".mp4");
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds();
    WindowsMfEncoder enc;
    enc.set_video_choice({});
    EncoderConfig c;
    c.output_path = out;
    c.width = W, c.height = H, c.fps = kFps, c.bitrate = mp4_bitrate();
    c.sample_rate = 48000, c.audio_bitrate = 128000, c.audio = false;
    if (!enc.init(c).ok()) return st.SkipWithError("init failed");
    feed(clip, enc);
    enc.set_end_time(std::uint64_t(kFrames) * 1'000'000 / kFps);
    auto s = enc.finalize();
    if (!s.ok()) return st.SkipWithError(s.error().text().c_str());
    report(st, seconds_since(t0), cpu0, out);
  }
}

void BM_Mp4Ffmpeg(benchmark::State& st, Clip clip) {
  pin_cores();
  if (!have_ffmpeg())
    return st.SkipWithError("the ffmpeg command is missing (apt-get install ffmpeg)");
  const fs::path out = out_dir() / (std::string("ffmpeg-") + clip_name(clip) + ".mp4");
  const char* preset = lv::usable_cores() >= 4 ? "veryfast" : "superfast";
  const std::string cmd =
      "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30 -i - "
      "-c:v libx264 -preset " +
      std::string(preset) + " -b:v " + std::to_string(mp4_bitrate()) +
      " -g 60 -bf 0 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
      "-color_range tv -movflags +faststart " +
      out.string();
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds();
    if (!pipe_frames(clip, cmd)) return st.SkipWithError("ffmpeg failed");
    report(st, seconds_since(t0), cpu0, out);
  }
}

// Generating the frames alone, which both sides pay.
void BM_FramesOnly(benchmark::State& st, Clip clip) {
  pin_cores();
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    Bgra f;
    for (int i = 0; i < kFrames; ++i) frame(clip, i, f);
    st.SetIterationTime(seconds_since(t0));
    benchmark::DoNotOptimize(f.px.data());
  }
}

#define LV_CLIPS(fn)                               \
  BENCHMARK_CAPTURE(fn, static_ui, Clip::StaticUi) \
      ->Iterations(1)                              \
      ->UseManualTime()                            \
      ->Unit(benchmark::kMillisecond);             \
  BENCHMARK_CAPTURE(fn, motion, Clip::Motion)      \
      ->Iterations(1)                              \
      ->UseManualTime()                            \
      ->Unit(benchmark::kMillisecond)

LV_CLIPS(BM_FramesOnly);
LV_CLIPS(BM_GifOurs);
LV_CLIPS(BM_GifFfmpeg);
LV_CLIPS(BM_Mp4Ours);
LV_CLIPS(BM_Mp4Ffmpeg);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(out_dir(), ec);
}
