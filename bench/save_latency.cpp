// From a capture's trigger to its complete PNG on disk, as the file system reports it.
//   save_latency shortcut <runs> <dir>           XTest presses Ctrl+Alt+A (the full-screen
//                                                shortcut; the program set to instant save)
//   save_latency command <runs> <dir> <cmd...>   runs <cmd>, each "%f" replaced by a new file
//                                                name in <dir> (e.g. scrot %f)
// A file of the program is complete when its name appears (it is linked into place whole);
// another program's when it closes the file it wrote or moves it into place. Prints one line
// per run and the median, minimum and maximum (ms).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void key(Display* d, KeySym sym, bool down) { XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, CurrentTime); }

void press_fullscreen_shortcut(Display* d) {
  key(d, XK_Control_L, true);
  key(d, XK_Alt_L, true);
  key(d, XK_a, true);
  key(d, XK_a, false);
  key(d, XK_Alt_L, false);
  key(d, XK_Control_L, false);
  XSync(d, False);
}

bool ours(const std::string& name) {
  return name.rfind("Lumivane-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
}

// Waits for a complete file in the watched folder: `want` empty means any of the program's
// names appearing, else that name closed after writing or moved in.
double wait_file(int fd, Clock::time_point t0, const std::string& want, std::chrono::milliseconds limit) {
  alignas(inotify_event) char buf[8192];
  while (ms(t0, Clock::now()) < static_cast<double>(limit.count())) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<inotify_event*>(buf + at);
      const std::string name = e->len ? e->name : "";
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      const bool done = want.empty() ? ((e->mask & (IN_CREATE | IN_MOVED_TO)) && ours(name))
                                     : ((e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && name == want);
      if (done) return ms(t0, Clock::now());
    }
  }
  return -1;
}

void drain(int fd) {
  char buf[8192];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) > 0 && read(fd, buf, sizeof buf) > 0) {
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: save_latency shortcut|command <runs> <dir> [cmd...]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int runs = std::max(1, std::atoi(argv[2]));
  const std::string dir = argv[3];
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    std::perror("inotify");
    return 1;
  }
  Display* d = nullptr;
  if (mode == "shortcut" && !(d = XOpenDisplay(nullptr))) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  std::vector<double> done;
  for (int i = 0; i < runs; ++i) {
    drain(fd);
    double t = -1;
    if (mode == "shortcut") {
      const auto t0 = Clock::now();
      press_fullscreen_shortcut(d);
      t = wait_file(fd, t0, "", std::chrono::seconds(5));
    } else {
      const std::string name = "shot-" + std::to_string(getpid()) + "-" + std::to_string(i) + ".png";
      std::vector<std::string> args;
      for (int a = 4; a < argc; ++a) {
        std::string s = argv[a];
        for (std::size_t at; (at = s.find("%f")) != std::string::npos;) s.replace(at, 2, dir + "/" + name);
        args.push_back(s);
      }
      std::vector<char*> cargs;
      for (auto& s : args) cargs.push_back(s.data());
      cargs.push_back(nullptr);
      const auto t0 = Clock::now();
      pid_t pid = 0;
      if (posix_spawnp(&pid, cargs[0], nullptr, nullptr, cargs.data(), environ) != 0) {
        std::perror("spawn");
        return 1;
      }
      t = wait_file(fd, t0, name, std::chrono::seconds(5));
      int st = 0;
      waitpid(pid, &st, 0);
    }
    if (t >= 0) done.push_back(t);
    std::printf("run %d: %.1f ms\n", i + 1, t);
    std::fflush(stdout);
    // Let the toast, the sound and the filing of this capture pass before the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  if (done.empty()) {
    std::printf("complete file: no run finished\n");
    return 1;
  }
  std::printf("complete file: median %.1f ms, min %.1f, max %.1f (%zu runs)\n", median(done),
              *std::min_element(done.begin(), done.end()), *std::max_element(done.begin(), done.end()),
              done.size());
  return 0;
}
