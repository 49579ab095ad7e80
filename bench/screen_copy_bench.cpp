// The whole-screen copy as the snapshot makes it (MIT-SHM copy, BGRX->RGBA, the black-frame
// check) against its floor: Xlib's XShmGetImage into an image kept between copies. Prints
// min and median of each and their ratio.
//   xvfb-run -a -s "-screen 0 3840x2160x24" build/bench/screen_copy_bench [rounds]
// With --start [pause ms]: the first three whole-screen copies of a fresh process, each
// held until the next one is made (as the snapshot holds its last), with the pause between
// them (a user's time between two shortcuts; default 300 ms). Prints each copy's time.
#include <thread>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/snapshot_services.h"
#include "snapshot/desktop.h"
#include "snapshot/snapshot.h"
#include "snapshot/states.h"
#include "support/real_desktop.h"
// Last: Xlib's macros would shadow names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

struct Figures {
  double min = 0, median = 0;
};

Figures time_it(int rounds, const std::function<bool()>& once) {
  std::vector<double> ms;
  for (int i = 0; i < rounds + 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!once()) std::exit(1);
    auto t1 = std::chrono::steady_clock::now();
    if (i >= 3) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // warm
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

// Whether `p` lies in a System V segment.
bool in_shared_segment(const void* p) {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return false;
  char line[512];
  bool in = false;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  while (!in && std::fgets(line, sizeof line, maps)) {
    unsigned long lo = 0, hi = 0;
    in = std::strstr(line, "SYSV") && std::sscanf(line, "%lx-%lx", &lo, &hi) == 2 && at >= lo && at < hi;
  }
  std::fclose(maps);
  return in;
}

}  // namespace

int start_copies(int pause_ms) {
  auto rect = lv::snapshot::virtual_screen_rect();
  std::optional<lv::snapshot::RgbaCopy> held;
  std::printf("%dx%d  after start, pause %d ms:", rect.width, rect.height, pause_ms);
  for (int i = 0; i < 3; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    auto t0 = std::chrono::steady_clock::now();
    auto c = lv::snapshot::copy_screen_rect(rect.x, rect.y, rect.width, rect.height, true);
    if (!c.ok()) {
      std::fprintf(stderr, "copy: %s\n", c.error().c_str());
      return 1;
    }
    volatile bool black = lv::snapshot::black_frame(*c);
    (void)black;
    auto t1 = std::chrono::steady_clock::now();
    held = std::move(*c);
    std::printf("  copy %d %.2f ms", i + 1, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::printf("\n");
  return 0;
}

int main(int argc, char** argv) {
  // The snapshot area over the real X11 services, as in a run.
  static lv::test::RealDesktopContext t;
  lv::snapshot::register_snapshot_states();
  lv::snapshot::give_snapshot_context(t.ctx, {});
  if (argc > 1 && std::string_view(argv[1]) == "--start") return start_copies(argc > 2 ? std::atoi(argv[2]) : 300);
  int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
  Display* d = XOpenDisplay(nullptr);
  if (!d || !XShmQueryExtension(d)) {
    std::fprintf(stderr, "needs an X display with MIT-SHM\n");
    return 2;
  }
  int s = DefaultScreen(d);
  int w = DisplayWidth(d, s), h = DisplayHeight(d, s);
  XShmSegmentInfo info{};
  XImage* img = XShmCreateImage(d, DefaultVisual(d, s), unsigned(DefaultDepth(d, s)), ZPixmap, nullptr, &info,
                                unsigned(w), unsigned(h));
  info.shmid = shmget(IPC_PRIVATE, std::size_t(img->bytes_per_line) * h, IPC_CREAT | 0600);
  info.shmaddr = img->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  info.readOnly = False;
  XShmAttach(d, &info);
  XSync(d, False);
  shmctl(info.shmid, IPC_RMID, nullptr);

  // The copier reaches its steady state a little after its first copy (the buffers the server
  // writes into are made and faulted in on a worker): copies, a moment apart, until one comes
  // in memory shared with the server, or 10 s.
  auto warm_from = std::chrono::steady_clock::now();
  int warm_copies = 0;
  for (bool shared = false; !shared && std::chrono::steady_clock::now() - warm_from < std::chrono::seconds(10);) {
    auto c = lv::snapshot::copy_screen_rect(0, 0, w, h);
    ++warm_copies;
    shared = c.ok() && in_shared_segment(c->rgba.data());
    if (!shared) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("%dx%d  steady after %d copies, %.0f ms\n", w, h, warm_copies,
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - warm_from).count());
  Figures floor = time_it(rounds, [&] { return XShmGetImage(d, DefaultRootWindow(d), img, 0, 0, AllPlanes) != 0; });
  Figures ours = time_it(rounds, [&] {
    auto c = lv::snapshot::copy_screen_rect(0, 0, w, h);
    if (!c.ok()) {
      std::fprintf(stderr, "copy: %s\n", c.error().c_str());
      return false;
    }
    volatile bool black = lv::snapshot::black_frame(*c);
    (void)black;
    return true;
  });
  std::printf("%dx%d  XShmGetImage kept image  min %.2f ms  median %.2f ms\n", w, h, floor.min, floor.median);
  std::printf("%dx%d  snapshot copy + check    min %.2f ms  median %.2f ms\n", w, h, ours.min, ours.median);
  std::printf("%dx%d  ratio                    min %.2fx  median %.2fx\n", w, h, ours.min / floor.min,
              ours.median / floor.median);
  XShmDetach(d, &info);
  shmdt(info.shmaddr);
  XDestroyImage(img);
  XCloseDisplay(d);
  return 0;
}
