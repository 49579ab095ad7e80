// One recording capture tick of a whole monitor as the capture thread runs it: the crop box
// grabbed from the root, alpha forced to 255 and the pointer drawn in, the picture fitted to
// the encoder's size (1920x1080: a copy at 1080p, libswscale bilinear from 2160p) and offered
// to the encoder's channel. MIT-SHM against plain GetImage, the same monitor source opened
// both ways and ticked in turn (so a load change hits both alike). Prints min and median of
// each, their ratio, and the tick against a third of the 33.3 ms interval.
//   bench/capture_tick.sh [build-dir] [rounds]   (starts Xvfb at 1920x1080 and 3840x2160)
//
// The screen is painted first, as a desktop would look: the wallpaper from
// shared/bench-images tiled on the root and three application windows over it.
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "imaging/image.h"
#include "platform/recording_capture.h"
#include "recording/encoder.h"
#include "recording/recording.h"
#include "screen_images.h"

namespace {

namespace fs = std::filesystem;
using lv::platform::SourcePoll;

using Bgrx = lv::bench::Bgra;
const auto load = lv::bench::load_screen_image;

// A pixmap of the root's depth holding `img`, sent in bands that fit one request.
xcb_pixmap_t upload(xcb_connection_t* c, xcb_screen_t* s, const Bgrx& img) {
  xcb_pixmap_t pm = xcb_generate_id(c);
  xcb_create_pixmap(c, s->root_depth, pm, s->root, std::uint16_t(img.w), std::uint16_t(img.h));
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pm, 0, nullptr);
  const std::size_t row = std::size_t(img.w) * 4;
  const std::size_t max_bytes = std::size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
  const int band = int(std::max<std::size_t>(1, max_bytes / row));
  for (int y = 0; y < img.h; y += band) {
    const int n = std::min(band, img.h - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pm, gc, std::uint16_t(img.w), std::uint16_t(n), 0, std::int16_t(y),
                  0, s->root_depth, std::uint32_t(row * n), img.px.data() + row * y);
  }
  xcb_free_gc(c, gc);
  return pm;
}

void window_with(xcb_connection_t* c, xcb_screen_t* s, const Bgrx& img, int x, int y) {
  xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t values[] = {upload(c, s, img), 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, std::int16_t(x), std::int16_t(y), std::uint16_t(img.w),
                    std::uint16_t(img.h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, w);
}

// Paints the desktop; the connection stays open so the windows stay.
xcb_connection_t* paint_desktop(int& width, int& height) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    std::fprintf(stderr, "needs an X display\n");
    std::exit(2);
  }
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  width = s->width_in_pixels;
  height = s->height_in_pixels;
  const std::uint32_t wall = upload(c, s, load("desktop-wallpaper-1080p.png"));
  xcb_change_window_attributes(c, s->root, XCB_CW_BACK_PIXMAP, &wall);  // tiles past 1920x1080
  xcb_clear_area(c, 0, s->root, 0, 0, 0, 0);
  window_with(c, s, load("desktop-text-1080p.png"), width / 2 - 700, height / 2 - 400);
  window_with(c, s, load("app-editor-1000x750.png"), 80, 60);
  window_with(c, s, load("app-main-800x650.png"), width - 900, height - 720);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // all drawn
  return c;
}

// Wall time and processor time of one step. Processor time is the bench thread's plus the X
// server's (its pid in LV_XSERVER_PID, as bench/capture_tick.sh sets it): the work a step
// costs, which a loaded machine stretches in wall time but not here.
struct Clocks {
  clockid_t server = 0;
  bool has_server = false;
  Clocks() {
    if (const char* pid = std::getenv("LV_XSERVER_PID"))
      has_server = clock_getcpuclockid(pid_t(std::atoi(pid)), &server) == 0;
  }
  static double ms(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  }
  struct Mark {
    double wall, own, server;
  };
  Mark now() const {
    // The whole process: the fit's helper threads count with the tick.
    return {ms(CLOCK_MONOTONIC), ms(CLOCK_PROCESS_CPUTIME_ID), has_server ? ms(server) : 0.0};
  }
};
const Clocks& clocks() {
  static Clocks c;
  return c;
}

struct Times {
  std::vector<double> wall, cpu;
  void add(const Clocks::Mark& a, const Clocks::Mark& b) {
    wall.push_back(b.wall - a.wall);
    cpu.push_back((b.own - a.own) + (b.server - a.server));
  }
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double wall_min() const { return *std::min_element(wall.begin(), wall.end()); }
  double wall_median() const { return median(wall); }
  double cpu_median() const { return median(cpu); }
};

struct Path {
  const char* name;
  std::unique_ptr<lv::platform::FrameSource> source;
  lv::recording::VideoChannel::Receiver rx;
  std::unique_ptr<lv::recording::FrameCaptureHandler> handler;
  Times ticks, grabs;
  std::vector<std::uint8_t> last;
};

Path open_path(const char* name, bool shm, std::uint32_t w, std::uint32_t h, lv::recording::EncoderSize enc) {
  auto opened = lv::platform::open_monitor_source(0, {.shared_memory = shm});
  if (!opened) {
    std::fprintf(stderr, "monitor source: %s\n", opened.error().c_str());
    std::exit(1);
  }
  auto [tx, rx] = lv::recording::VideoChannel::make(lv::recording::kVideoChannelCapacity);
  lv::recording::FrameHandlerParams params{std::move(tx), 0, 0, w, h, enc.width, enc.height,
                                           std::chrono::steady_clock::now(), nullptr, nullptr};
  auto handler = std::make_unique<lv::recording::FrameCaptureHandler>(std::move(params));
  return {name, std::move(*opened), std::move(rx), std::move(handler), {}, {}, {}};
}

// One tick, timed; the frame is taken off the channel after the clocks stop, as the encoder
// thread would.
void tick(Path& p, bool keep, bool timed = true) {
  const auto a = clocks().now();
  SourcePoll r = p.handler->handle_tick(*p.source);
  const auto b = clocks().now();
  if (r.kind != SourcePoll::Kind::Ready) {
    std::fprintf(stderr, "%s tick: %s\n", p.name, r.error.c_str());
    std::exit(1);
  }
  auto f = p.rx.try_recv();
  if (!f) {
    std::fprintf(stderr, "%s tick sent no frame\n", p.name);
    std::exit(1);
  }
  if (timed) p.ticks.add(a, b);
  if (keep) p.last = std::move(f->pixels);
}

// The grab alone (crop box, alpha, pointer), to split the tick.
void grab(Path& p, std::uint32_t w, std::uint32_t h) {
  const auto a = clocks().now();
  const bool ok = p.source->grab(0, 0, w, h).kind == SourcePoll::Kind::Ready;
  const auto b = clocks().now();
  if (!ok) {
    std::fprintf(stderr, "%s grab failed\n", p.name);
    std::exit(1);
  }
  p.grabs.add(a, b);
}

double load_average() {
  double l = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0;
    std::fclose(f);
  }
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  // The capture's log lines go to a file, as in the program, not to the figures.
  const fs::path log_dir = fs::temp_directory_path() / ("lv-capture-tick-" + std::to_string(getpid()));
  lv::log::init(log_dir, false);
  int sw = 0, sh = 0;
  xcb_connection_t* painter = paint_desktop(sw, sh);
  const auto w = std::uint32_t(sw), h = std::uint32_t(sh);
  const auto enc = lv::recording::software_downscale({w, h});
  const double load0 = load_average();

  Path shm = open_path("MIT-SHM", true, w, h, enc);
  Path plain = open_path("GetImage", false, w, h, enc);
  for (int i = 0; i < 3; ++i) tick(shm, false, false), tick(plain, false, false);  // warm: buffers, scaler
  // The order alternates so neither path always follows the other, and a change of load
  // meets both alike.
  for (int i = 0; i < rounds; ++i) {
    const bool last = i == rounds - 1;
    Path& first = i % 2 ? shm : plain;
    Path& second = i % 2 ? plain : shm;
    tick(first, last);
    tick(second, last);
  }
  const bool same = shm.last == plain.last;
  for (int i = 0; i < std::max(5, rounds / 2); ++i) grab(shm, w, h), grab(plain, w, h);

  std::printf("%ux%u -> %ux%u, %d ticks each, load average %.2f -> %.2f on %ld processors\n", w, h, enc.width,
              enc.height, rounds, load0, load_average(), sysconf(_SC_NPROCESSORS_ONLN));
  const char* cpu_label = clocks().has_server ? "processor (bench + X server)" : "processor (bench only)";
  std::printf("                      wall min   wall median   %s median\n", cpu_label);
  auto row = [](const char* what, const Times& t) {
    std::printf("  %-18s %8.2f ms   %8.2f ms   %8.2f ms\n", what, t.wall_min(), t.wall_median(), t.cpu_median());
  };
  row("MIT-SHM tick", shm.ticks);
  row("GetImage tick", plain.ticks);
  row("MIT-SHM grab only", shm.grabs);
  row("GetImage grab only", plain.grabs);
  std::printf("  GetImage / MIT-SHM tick: wall min %.2fx, wall median %.2fx, processor %.2fx (goal: at least 3x)\n",
              plain.ticks.wall_min() / shm.ticks.wall_min(), plain.ticks.wall_median() / shm.ticks.wall_median(),
              plain.ticks.cpu_median() / shm.ticks.cpu_median());
  std::printf("  MIT-SHM tick, median: %.1f %% of the 33.3 ms interval in wall time, %.1f %% in processor time\n",
              shm.ticks.wall_median() / 33.333 * 100.0, shm.ticks.cpu_median() / 33.333 * 100.0);
  std::printf("  frames of both paths %s\n", same ? "identical" : "DIFFER");
  xcb_disconnect(painter);
  std::error_code ignored;
  fs::remove_all(log_dir, ignored);
  return same ? 0 : 1;
}
