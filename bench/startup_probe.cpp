// From a program's launch to its window on screen and to its page drawn in it, as the X
// server reports it:
//   startup_probe [--name TITLE] [--dump DIR] [--settle MS] [--rss-at MS] -- command args...
// starts the command once and prints one line "mapped=<ms> rendered=<ms> settled=<ms> rss=<MB>":
//   mapped    the launch until a top-level window titled TITLE (default "Lumivane") is mapped
//   rendered  until that window first shows content of its own: at least 2 % of its pixels
//             differ from its most common colour (an empty page or its bare background is
//             one colour)
//   settled   until the last change of the window's pixels within --settle ms (default 3000)
//             after it was mapped
//   rss       the resident memory of the command and all its descendants (its web processes)
//             --rss-at ms after the map (default: at the end of the settle time), in MB, from
//             /proc/PID/smaps_rollup
// Then the command's process group gets SIGTERM and the probe waits for it to end.
// --dump writes every distinct frame as DIR/<ms>.ppm (to look at what "rendered" sees).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

std::string title_of(Display* d, Window w) {
  std::string out;
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* p = nullptr;
  if (XGetWindowProperty(d, w, net_name, 0, 256, False, utf8, &type, &format, &n, &after, &p) == Success &&
      p) {
    out.assign(reinterpret_cast<char*>(p), n);
    XFree(p);
    if (!out.empty()) return out;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

struct Frame {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
};

bool grab(Display* d, Window win, Frame& f) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, win, &a) || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(d, win, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return false;
  f.w = a.width, f.h = a.height;
  f.px.resize(std::size_t(f.w) * f.h);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) f.px[std::size_t(y) * f.w + x] = XGetPixel(img, x, y) & 0xffffff;
  XDestroyImage(img);
  return true;
}

// At least 2 % of the pixels differ from the most common colour.
bool has_content(const Frame& f) {
  if (f.px.empty()) return false;
  std::unordered_map<std::uint32_t, std::size_t> count;
  for (auto p : f.px) ++count[p];
  std::size_t top = 0;
  for (auto& [c, n] : count) top = std::max(top, n);
  return double(f.px.size() - top) >= 0.02 * double(f.px.size());
}

void dump(const std::string& dir, double t, const Frame& f) {
  char name[64];
  std::snprintf(name, sizeof name, "/%08.1f.ppm", t);
  FILE* out = std::fopen((dir + name).c_str(), "wb");
  if (!out) return;
  std::fprintf(out, "P6\n%d %d\n255\n", f.w, f.h);
  for (auto p : f.px) {
    unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                            static_cast<unsigned char>(p)};
    std::fwrite(rgb, 1, 3, out);
  }
  std::fclose(out);
}

// The parent of every process, from /proc.
std::unordered_map<int, int> parents() {
  std::unordered_map<int, int> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    FILE* f = std::fopen(("/proc/" + std::string(e->d_name) + "/stat").c_str(), "r");
    if (!f) continue;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // pid (comm) state ppid ...: the name may hold spaces and parentheses.
    const char* close = std::strrchr(buf, ')');
    int ppid = 0;
    if (close && std::sscanf(close + 1, " %*c %d", &ppid) == 1) out[pid] = ppid;
  }
  closedir(d);
  return out;
}

// RSS of the process and all its descendants, in kB.
long tree_rss_kb(int root) {
  auto parent = parents();
  long total = 0;
  for (auto& [pid, pp] : parent) {
    int p = pid;
    for (int depth = 0; p > 1 && p != root && depth < 64; ++depth) {
      auto it = parent.find(p);
      p = it == parent.end() ? 0 : it->second;
    }
    if (p != root) continue;
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/smaps_rollup").c_str(), "r");
    if (!f) continue;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Rss: %ld kB", &kb) == 1) {
        total += kb;
        break;
      }
    std::fclose(f);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  std::string want = "Lumivane", dump_dir;
  double settle_ms = 3000, rss_at_ms = -1;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--name" && i + 1 < argc) want = argv[++i];
    else if (a == "--dump" && i + 1 < argc) dump_dir = argv[++i];
    else if (a == "--settle" && i + 1 < argc) settle_ms = std::atof(argv[++i]);
    else if (a == "--rss-at" && i + 1 < argc) rss_at_ms = std::atof(argv[++i]);
    else if (a == "--") {
      ++i;
      break;
    } else break;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: startup_probe [--name TITLE] [--dump DIR] [--settle MS] [--rss-at MS] -- command...\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "startup_probe: no display\n");
    return 1;
  }
  int dmg_event = 0, dmg_error = 0;
  if (!XDamageQueryExtension(d, &dmg_event, &dmg_error)) {
    std::fprintf(stderr, "startup_probe: no DAMAGE extension\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);

  const auto t0 = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[i], argv + i);
    _exit(127);
  }
  setpgid(child, child);

  double mapped = -1, rendered = -1, settled = -1;
  Window target = 0;
  Frame last, cur;
  auto consider = [&](Window w) {
    if (target) return;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.override_redirect || a.map_state != IsViewable) return;
    if (title_of(d, w) != want) return;
    target = w;
    mapped = ms(t0, Clock::now());
    XDamageCreate(d, w, XDamageReportNonEmpty);
  };
  auto look = [&] {
    if (!grab(d, target, cur)) return;
    if (cur.px == last.px) return;
    const double t = ms(t0, Clock::now());
    if (!dump_dir.empty()) dump(dump_dir, t, cur);
    std::swap(last, cur);
    if (rendered < 0 && has_content(last)) rendered = t;
    settled = t;
  };

  if (rss_at_ms < 0) rss_at_ms = settle_ms;
  long rss_kb = -1;
  const int fd = ConnectionNumber(d);
  for (;;) {
    const double now = ms(t0, Clock::now());
    if (target && rss_kb < 0 && now - mapped >= rss_at_ms) rss_kb = tree_rss_kb(child);
    if (target && now - mapped > settle_ms && rss_kb >= 0) break;
    if (!target && now > 30000) break;
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == CreateNotify) {
        // Its map comes later: listen to the window itself (a client reparented by the
        // window manager no longer reports to the root).
        XSelectInput(d, e.xcreatewindow.window, StructureNotifyMask | PropertyChangeMask);
        consider(e.xcreatewindow.window);
      } else if (e.type == MapNotify) {
        consider(e.xmap.window);
      } else if (e.type == PropertyNotify && !target) {
        consider(e.xproperty.window);
      } else if (e.type == dmg_event + XDamageNotify && target) {
        auto* de = reinterpret_cast<XDamageNotifyEvent*>(&e);
        XDamageSubtract(d, de->damage, None, None);
        if (now - mapped <= settle_ms) look();
      }
    }
    if (target && now - mapped <= settle_ms) look();  // damage is not reported for everything (a window's background)
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, target ? 4 : 50);
  }

  kill(-child, SIGTERM);
  int status = 0;
  for (int k = 0; k < 500 && waitpid(child, &status, WNOHANG) == 0; ++k) usleep(10000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(-child, SIGKILL);
    waitpid(child, &status, 0);
  }
  XCloseDisplay(d);
  if (mapped < 0) {
    std::printf("mapped=- rendered=- settled=- rss=-\n");
    return 1;
  }
  std::printf("mapped=%.1f rendered=%.1f settled=%.1f rss=%.1f\n", mapped, rendered, settled, rss_kb / 1024.0);
  return rendered < 0 ? 1 : 0;
}
