// The program's own windows as the X server holds them: an undecorated resizable window
// resizes from its edges and corners, every managed window carries the program's icon, and a
// minimized main window is left as it is by a change of the monitors.
#include <gtest/gtest.h>

#include <functional>

#include "desktop/road.h"
#include "desktop/xserver.h"

#include <X11/extensions/XTest.h>

namespace lv::test {
namespace {

using namespace std::chrono_literals;

class WindowFrame : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(x_.ok());
  }

  // The text-recognition result window (undecorated, resizable), opened from the main page.
  Window open_result_window() {
    std::string e;
    EXPECT_EQ(eval_main("window.lumivane.invoke('open_ocr_result_window').then(() => 'ok')", &e).value_or(e),
              "\"ok\"");
    std::optional<Window> w;
    EXPECT_TRUE(wait_until([&] { return (w = x_.client_named("Extract text")).has_value(); }, 20s))
        << "no result window";
    return w.value_or(0);
  }

  // Presses button 1 at (x, y) and moves the pointer to (x + dx, y + dy) until `done` holds,
  // then releases. The window manager's resize begins only once it holds the pointer, so the
  // pointer goes on moving (by one pixel to and fro) until the window has answered.
  static bool drag_until(int x, int y, int dx, int dy, const std::function<bool()>& done) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XSync(d, False);
    XTestFakeButtonEvent(d, 1, True, 0);
    XSync(d, False);
    int step = 0;
    bool ok = wait_until(
        [&] {
          const int j = step++ & 1;
          XTestFakeMotionEvent(d, -1, x + dx + j, y + dy + j, 0);
          XSync(d, False);
          return done();
        },
        30s);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    XCloseDisplay(d);
    return ok;
  }

  // The first icon of _NET_WM_ICON (width, height), or 0 x 0 without one.
  std::pair<unsigned long, unsigned long> icon_size(Window w) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {0, 0};
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::pair<unsigned long, unsigned long> out{0, 0};
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                           &format, &n, &after, &data) == Success &&
        data && format == 32 && n >= 2) {
      auto* v = reinterpret_cast<unsigned long*>(data);
      if (n >= 2 + v[0] * v[1]) out = {v[0], v[1]};
    }
    if (data) XFree(data);
    XCloseDisplay(d);
    return out;
  }

  // The managed windows of the program's own process.
  std::vector<Window> own_clients() {
    std::vector<Window> out;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return out;
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    for (Window w : x_.window_list("_NET_CLIENT_LIST")) {
      Atom type = 0;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
              Success &&
          data && n == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(app_->pid()))
        out.push_back(w);
      if (data) XFree(data);
    }
    XCloseDisplay(d);
    return out;
  }

  // WM_STATE Iconic, as the window manager sets it.
  bool iconic(Window w) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    Atom wm_state = XInternAtom(d, "WM_STATE", False), type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool out = XGetWindowProperty(d, w, wm_state, 0, 2, False, wm_state, &type, &format, &n, &after, &data) ==
                   Success &&
               data && format == 32 && n >= 1 && *reinterpret_cast<unsigned long*>(data) == IconicState;
    if (data) XFree(data);
    XCloseDisplay(d);
    return out;
  }
  std::string log_text() { return read_file(home_.root() / ".local/state/Lumivane/logs/Lumivane.log"); }

  XServer x_;
};

class WindowFrameMonitors : public WindowFrame {
 protected:
  void TearDown() override { run_command("xrandr --delmonitor lv-fit 2>/dev/null"); }
};

TEST_F(WindowFrame, UndecoratedResultWindowResizesFromItsRightEdgeAndItsCorner) {
  Window w = open_result_window();
  ASSERT_NE(w, 0u);
  std::optional<XServer::Geometry> g;
  ASSERT_TRUE(wait_until([&] { return (g = x_.geometry(w)) && g->mapped && g->w == 480 && g->h == 400; }, 10s))
      << (g ? std::to_string(g->w) + "x" + std::to_string(g->h) : "no geometry");
  const auto start = *g;

  // Two pixels inside the right edge, half-way down: the band's right edge.
  EXPECT_TRUE(drag_until(start.x + start.w - 2, start.y + start.h / 2, 120, 0, [&] {
    auto now = x_.geometry(w);
    return now && now->w >= start.w + 100;
  })) << "the right edge did not widen the window";
  auto wide = x_.geometry(w);
  ASSERT_TRUE(wide);
  EXPECT_GE(wide->w, start.w + 100);
  EXPECT_EQ(wide->h, start.h);  // the right edge changes the width only
  EXPECT_EQ(wide->x, start.x);

  // The bottom-right corner: width and height together, once the program has taken in the
  // new size (a main-thread window query of its own page answers it), so its band has too.
  const std::string wide_size = "\"" + std::to_string(wide->w) + "x" + std::to_string(wide->h) + "\"";
  std::optional<std::string> seen_size;
  std::string drive_error;
  ASSERT_TRUE(wait_until(
      [&] {
        seen_size = drive(port_, "mode=ocr_result",
                          "window.lumivane.invoke('plugin:window|inner_size').then(s => s.width + 'x' + s.height)",
                          &drive_error);
        return seen_size == wide_size;
      },
      10s))
      << "the program did not see its new size " << wide_size << ": it answered "
      << seen_size.value_or("nothing") << " " << drive_error;
  EXPECT_TRUE(drag_until(wide->x + wide->w - 2, wide->y + wide->h - 2, 60, 80, [&] {
    auto now = x_.geometry(w);
    return now && now->w >= wide->w + 40 && now->h >= wide->h + 60;
  })) << "the corner did not resize the window";
  auto both = x_.geometry(w);
  ASSERT_TRUE(both);
  EXPECT_GE(both->w, wide->w + 40);
  EXPECT_GE(both->h, wide->h + 60);
  EXPECT_EQ(both->x, wide->x);
  EXPECT_EQ(both->y, wide->y);
}

TEST_F(WindowFrame, EveryManagedWindowCarriesTheProgramIcon) {
  ASSERT_NE(open_result_window(), 0u);
  std::vector<Window> own;
  ASSERT_TRUE(wait_until([&] { return (own = own_clients()).size() >= 2; }, 10s))
      << own.size() << " managed windows of the program";  // the main and the result window
  for (Window w : own) {
    auto [width, height] = icon_size(w);
    EXPECT_EQ(width, 64u) << x_.name(w);
    EXPECT_EQ(height, 64u) << x_.name(w);
  }
}

TEST_F(WindowFrameMonitors, MinimizedMainWindowIsLeftAsItIsUntilItIsShownAgain) {
  std::optional<Window> main;
  ASSERT_TRUE(wait_until([&] { return (main = x_.client_named("Lumivane")).has_value(); }, 20s));
  const std::string id = std::to_string(*main);
  // Smaller than the re-fit keeps (800 x 650 logical at least), then minimized.
  run_command("xdotool windowsize " + id + " 700 600");
  ASSERT_TRUE(wait_until([&] { auto g = x_.geometry(*main); return g && g->w == 700 && g->h == 600; }, 10s));
  run_command("xdotool windowminimize " + id);
  ASSERT_TRUE(wait_until([&] { return iconic(*main); }, 10s)) << "the window manager did not iconify it";

  // A second monitor: the display watcher sees a new arrangement.
  ASSERT_EQ(run_command("xrandr --setmonitor lv-fit 960/254x1080/286+960+0 none").status, 0);
  ASSERT_TRUE(wait_until([&] { return log_text().find("디스플레이 구성 변경 감지") != std::string::npos; }, 30s))
      << "the display change was not seen";
  // A window operation of the main page on the main thread, queued after the re-fit task:
  // by its answer the task has had its turn, and the window kept its size.
  std::string e;
  EXPECT_EQ(eval_main("window.lumivane.invoke('plugin:window|inner_size').then(s => s.width + 'x' + s.height)", &e)
                .value_or(e),
            "\"700x600\"");
  auto g = x_.geometry(*main);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->w, 700);
  EXPECT_EQ(g->h, 600);
  EXPECT_TRUE(iconic(*main));

  // Shown again (a second start asks the running one to show it): restored and re-fitted.
  Process again({program_path().string()}, env_);
  EXPECT_TRUE(again.wait(30s).has_value());
  EXPECT_TRUE(wait_until([&] { auto now = x_.geometry(*main); return now && now->w == 800 && now->h == 650; }, 20s))
      << "not re-fitted when shown: " << (x_.geometry(*main) ? std::to_string(x_.geometry(*main)->w) : "gone")
      << " iconic " << iconic(*main);
}

// Two monitors, the one listed first on the right: the primary monitor is the one holding
// (0, 0), so a new window centred on the primary monitor's work area lands on the left one.
class WindowFramePrimary : public WindowFrame {
 protected:
  void before_start() override {
    ASSERT_EQ(run_command("xrandr --setmonitor lv-right 960/254x1080/286+960+0 screen").status, 0);
    ASSERT_EQ(run_command("xrandr --setmonitor lv-left 960/254x1080/286+0+0 none").status, 0);
  }
  void TearDown() override {
    run_command("xrandr --delmonitor lv-left 2>/dev/null; xrandr --delmonitor lv-right 2>/dev/null");
  }
};

TEST_F(WindowFramePrimary, ANewWindowIsCentredOnTheMonitorHoldingTheOrigin) {
  Window w = open_result_window();
  ASSERT_NE(w, 0u);
  std::optional<XServer::Geometry> g;
  ASSERT_TRUE(wait_until([&] { return (g = x_.geometry(w)) && g->mapped && g->w == 480; }, 10s));
  EXPECT_EQ(g->x, (960 - 480) / 2) << "not on the left monitor";
  EXPECT_EQ(g->y, (1080 - 400) / 2);
}

}  // namespace
}  // namespace lv::test
