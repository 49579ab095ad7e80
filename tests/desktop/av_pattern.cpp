// A plain X client for desktop tests: a black window titled argv[1] at argv[2],argv[3] of
// argv[4] x argv[5] pixels that plays sound into the default PulseAudio sink without a
// break and, once a second, a 100 ms 1 kHz beep with a white flash of the window at the
// moment the beep is heard: the flash is painted when the server's latency says the beep's
// first sample is being played. A recording of it shows how far its sound lies from its
// picture. Without its sound server it keeps its window. With a sixth argument "--on-usr1"
// it stays silent until SIGUSR1 comes, so that a test can start the sound at a moment of its
// choosing.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {
constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100;  // 10 ms
constexpr int kBeepBlocks = 10, kPeriodBlocks = 100;
}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: lv_av_pattern <title> <x> <y> <width> <height>\n");
    return 2;
  }
  // Blocked before the window shows, so that a signal sent once it is seen waits for sigwait.
  const bool on_usr1 = argc > 6 && std::strcmp(argv[6], "--on-usr1") == 0;
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  if (on_usr1) sigprocmask(SIG_BLOCK, &usr1, nullptr);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int screen = DefaultScreen(d);
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const unsigned w = unsigned(std::atoi(argv[4])), h = unsigned(std::atoi(argv[5]));
  Window win = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, w, h, 0, 0, 0x000000);
  XStoreName(d, win, argv[1]);
  XSizeHints hints{};
  hints.flags = PPosition | USPosition;
  hints.x = x;
  hints.y = y;
  XSetWMNormalHints(d, win, &hints);
  XMapWindow(d, win);
  XSync(d, False);
  if (on_usr1) {
    int sig = 0;
    sigwait(&usr1, &sig);
  }

  pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
  pa_buffer_attr attr{};
  attr.maxlength = std::uint32_t(-1);
  attr.tlength = std::uint32_t(kBlock * 4 * 3);  // about 30 ms ahead
  attr.prebuf = std::uint32_t(-1);
  attr.minreq = std::uint32_t(-1);
  attr.fragsize = std::uint32_t(-1);
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "lv_av_pattern", PA_STREAM_PLAYBACK, nullptr, "pattern", &spec, nullptr,
                               &attr, &error);
  if (!s) {
    std::fprintf(stderr, "pa_simple_new: %s\n", pa_strerror(error));
    return 1;
  }
  std::vector<std::int16_t> quiet(kBlock * 2, 0), beep(kBlock * 2);
  for (int i = 0; i < kBlock; ++i) {
    const auto v = std::int16_t(20000 * std::sin(2 * M_PI * 1000.0 * i / kRate));  // whole periods a block
    beep[2 * i] = beep[2 * i + 1] = v;
  }
  auto paint = [&](unsigned long colour) {
    XSetWindowBackground(d, win, colour);
    XClearWindow(d, win);
    XSync(d, False);
  };
  for (long block = 0;; ++block) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
    const long phase = block % kPeriodBlocks;
    const bool loud = phase >= kPeriodBlocks - kBeepBlocks;
    const auto& buf = loud ? beep : quiet;
    if (pa_simple_write(s, buf.data(), buf.size() * sizeof(std::int16_t), &error) < 0) {
      // The sound server went away: the window stays, as an application's would.
      std::fprintf(stderr, "pa_simple_write: %s\n", pa_strerror(error));
      for (;;) {
        XEvent e;
        XNextEvent(d, &e);
      }
    }
    if (phase == kPeriodBlocks - kBeepBlocks) {
      // The block just written starts playing once everything before it has played.
      pa_usec_t latency = pa_simple_get_latency(s, &error);
      const pa_usec_t block_us = 10'000;
      if (latency > block_us) std::this_thread::sleep_for(std::chrono::microseconds(latency - block_us));
      paint(0xffffff);
    } else if (phase == kPeriodBlocks - 1) {
      paint(0x000000);
    }
  }
}
