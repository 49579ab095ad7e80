// The recording frame of the real program as the X server holds it: its window's shapes after
// a start and after a stop, where the pointer lands, the panel's Start reaching the recording
// start, and recordings of a painted screen that hold the screen and nothing of the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "desktop/road.h"
#include "desktop/xserver.h"

namespace lv::test {
namespace {

using Mask = std::vector<bool>;
constexpr int kW = 1920, kH = 1080;

Mask mask_of(const std::vector<XRectangle>& rects) {
  Mask m(std::size_t(kW) * kH, false);
  for (const auto& r : rects)
    for (int y = std::max(0, int(r.y)); y < std::min(kH, r.y + int(r.height)); ++y)
      for (int x = std::max(0, int(r.x)); x < std::min(kW, r.x + int(r.width)); ++x) m[std::size_t(y) * kW + x] = true;
  return m;
}

XRectangle xr(int x, int y, int w, int h) { return XRectangle{short(x), short(y), (unsigned short)w, (unsigned short)h}; }

// The screen's background painted with a pattern that changes at every pixel (triangle waves
// of 8 levels a pixel in red along x, green along y, blue along x + y), so that a recording
// that is off by a pixel, or holds a line of something else, does not match it.
class PaintedRoot {
 public:
  static std::uint8_t tri(int v, int period) {
    const int t = v % period;
    return std::uint8_t(std::min(255, (t < period / 2 ? t : period - t) * 510 / period));
  }
  static void at(int x, int y, std::uint8_t* rgb) {
    rgb[0] = tri(x, 64);
    rgb[1] = tri(y, 64);
    rgb[2] = tri(x + y, 96);
  }
  PaintedRoot() : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    const int s = DefaultScreen(d_);
    const Window root = RootWindow(d_, s);
    const int depth = DefaultDepth(d_, s);
    Pixmap pm = XCreatePixmap(d_, root, kW, kH, unsigned(depth));
    std::vector<std::uint32_t> px(std::size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        std::uint8_t c[3];
        at(x, y, c);
        px[std::size_t(y) * kW + x] = std::uint32_t(c[0]) << 16 | std::uint32_t(c[1]) << 8 | c[2];
      }
    XImage* img = XCreateImage(d_, DefaultVisual(d_, s), unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(px.data()),
                               kW, kH, 32, kW * 4);
    GC gc = XCreateGC(d_, pm, 0, nullptr);
    XPutImage(d_, pm, gc, img, 0, 0, 0, 0, kW, kH);
    img->data = nullptr;  // the pixels belong to the vector
    XDestroyImage(img);
    XFreeGC(d_, gc);
    XSetWindowBackgroundPixmap(d_, root, pm);
    XFreePixmap(d_, pm);  // the root keeps it
    XClearWindow(d_, root);
    XSync(d_, False);
  }
  ~PaintedRoot() {
    if (!d_) return;
    const Window root = DefaultRootWindow(d_);
    XSetWindowBackgroundPixmap(d_, root, None);
    XClearWindow(d_, root);
    XCloseDisplay(d_);
  }
  PaintedRoot(const PaintedRoot&) = delete;
  PaintedRoot& operator=(const PaintedRoot&) = delete;

 private:
  Display* d_;
};

class RecordingFrame : public Road {
 protected:
  // The frame window once it stands at the screen's top-left with more than its one-pixel shape.
  std::optional<Window> frame_shown() {
    std::optional<Window> out;
    wait_until(
        [&] {
          auto f = x_.frame();
          auto g = f ? x_.geometry(*f) : std::nullopt;
          if (!g || g->x != 0 || g->y != 0) return false;
          const auto shape = x_.shape(*f, ShapeBounding);
          if (std::none_of(shape.begin(), shape.end(), [](const XRectangle& r) { return r.width > 1 || r.height > 1; })) return false;
          out = f;
          return true;
        },
        std::chrono::seconds(20));
    return out;
  }
  // Whether the frame's page is loaded (it is built when a recording first asks for it).
  bool frame_page_up(std::string* e) {
    return drive(port_, "mode=video_overlay", "typeof window.__vrovPing", e) == "\"function\"";
  }
  // Once the frame is on screen, until its page answers.
  bool wait_frame_page(std::string* e) {
    return wait_until([&] { return frame_page_up(e); }, std::chrono::seconds(30));
  }
  // Starts the frame from the main page; the frame window, once its page answers.
  std::optional<Window> bring_up(const std::string& rect) {
    std::string e;
    if (!eval_main("window.lumivane.invoke('start_video_overlay', {rect: " + rect + ", ratio: null}).then(() => true)", &e)) {
      ADD_FAILURE() << e;
      return std::nullopt;
    }
    auto f = frame_shown();
    if (f && !wait_frame_page(&e)) {
      ADD_FAILURE() << "the frame page did not load: " << e;
      return std::nullopt;
    }
    return f;
  }
  // The root point at the middle of an element of the frame's page.
  std::optional<std::pair<int, int>> middle_of(const std::string& selector) {
    std::string e;
    auto at = drive(port_, "mode=video_overlay",
                    "(() => { const el = document.querySelector('" + selector +
                        "'); if (!el) return null; "
                        "const r = el.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()",
                    &e);
    int cx = 0, cy = 0;
    if (!at || std::sscanf(at->c_str(), "[%d,%d]", &cx, &cy) != 2) return std::nullopt;
    return std::pair{cx, cy};
  }
  std::string log_text() { return read_file(home_.root() / ".local/state/Lumivane/logs/Lumivane.log"); }
  std::string trace_text() { return read_file(home_.root() / ".config/Lumivane/video_overlay_events.log"); }
  // The file of the latest saved recording, from the trace.
  std::string saved_file() {
    const std::string t = trace_text(), key = " rec.saved: ";
    auto p = t.rfind(key);
    if (p == std::string::npos) return {};
    auto end = t.find('\n', p);
    return t.substr(p + key.size(), end == std::string::npos ? std::string::npos : end - p - key.size());
  }
  XServer x_;
};

TEST_F(RecordingFrame, ShapesAreTheLayoutAndEverythingElseLetsThePointerThrough) {
  std::string e;
  // The overlay's page, built ahead after the main page, is up (the fixture waited for it); the
  // frame's page is not, until the first start asks for it.
  EXPECT_FALSE(frame_page_up(&e));
  EXPECT_NE(e.find("no page matching"), std::string::npos) << e;
  auto f = bring_up("{x: 100, y: 100, w: 640, h: 360}");
  ASSERT_TRUE(f) << "the frame did not come up";
  // The ring outside the rectangle, the panel beside it, the ratio bar near the bottom.
  const Mask want = mask_of({xr(90, 90, 660, 10), xr(90, 460, 660, 10), xr(90, 100, 10, 360), xr(740, 100, 10, 360),
                             xr(748, 240, 258, 222), xr(809, 1012, 303, 40)});
  EXPECT_TRUE(mask_of(x_.shape(*f, ShapeBounding)) == want);
  EXPECT_TRUE(mask_of(x_.shape(*f, ShapeInput)) == want);
  // The page draws the panel where the layout says.
  auto panel = drive(port_, "mode=video_overlay",
                     "(() => { const r = document.querySelector('.vp-panel').getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()", &e);
  ASSERT_TRUE(panel) << e;
  EXPECT_EQ(*panel, "[748,240,258,222]");

  EXPECT_EQ(x_.window_at(800, 300), *f);   // the panel
  EXPECT_EQ(x_.window_at(95, 200), *f);    // the ring
  EXPECT_NE(x_.window_at(400, 300), *f);   // inside the frame: whatever lies below
  EXPECT_NE(x_.window_at(1500, 700), *f);  // elsewhere

  ASSERT_TRUE(eval_main("window.lumivane.invoke('stop_video_overlay').then(() => true)", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return x_.shape(*f, ShapeInput).empty(); }, std::chrono::seconds(10)));
  auto g = x_.geometry(*f);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->mapped);  // still there, its page running, but off the screen and taking nothing
  EXPECT_NE(x_.window_at(800, 300), *f);
  EXPECT_TRUE(x_.shape(*f, ShapeBounding).size() <= 1);
}

TEST_F(RecordingFrame, StartReachesTheRecordingStartAndItsAnswerShowsInThePanel) {
  std::string e;
  ASSERT_TRUE(bring_up("{x: 200, y: 150, w: 400, h: 300}"));
  // A real click on the panel's Start button (the panel lies right of the frame).
  auto at = drive(port_, "mode=video_overlay",
                  "(() => { const r = document.querySelector('.vp-start').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()", &e);
  ASSERT_TRUE(at) << e;
  int cx = 0, cy = 0;
  ASSERT_EQ(std::sscanf(at->c_str(), "[%d,%d]", &cx, &cy), 2) << *at;
  run_command("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " click 1");
  // The recording start runs: the status is Recording, and the panel's Stop ends it.
  std::optional<std::string> status;
  ASSERT_TRUE(wait_until(
      [&] {
        status = eval_main("window.lumivane.invoke('get_recording_status')", &e);
        return status && status->find("recording") != std::string::npos;
      },
      std::chrono::seconds(10)))
      << status.value_or(e) << " / "
      << drive(port_, "mode=video_overlay", "document.querySelector('.vp-error-text')?.textContent ?? ''", &e).value_or(e);
  ASSERT_TRUE(eval_main("window.lumivane.invoke('stop_recording')", &e)) << e;
  EXPECT_TRUE(wait_until(
      [&] {
        status = eval_main("window.lumivane.invoke('get_recording_status')", &e);
        return status && status->find("saved") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << status.value_or(e);
}

TEST_F(RecordingFrame, TheFrameTakesTheKeyboardOnlyWhenItsPanelIsPressedAndEscThenDismissesIt) {
  const auto count_file = home_.root() / "keys.txt";
  Process counter({LV_KEY_COUNTER, count_file.string(), "lv-key-counter"});
  std::optional<Window> other;
  ASSERT_TRUE(wait_until([&] { return (other = x_.client_named("lv-key-counter")).has_value(); }, std::chrono::seconds(10)));
  run_command("xdotool windowactivate --sync " + std::to_string(*other) + " 2>/dev/null");
  ASSERT_TRUE(wait_until([&] { return x_.focus() == *other; }, std::chrono::seconds(5)));
  auto f = bring_up("{x: 300, y: 200, w: 500, h: 300}");
  ASSERT_TRUE(f);
  // Shown and woken (its panel drawn): the program that had the keyboard keeps it.
  std::optional<std::pair<int, int>> head;
  ASSERT_TRUE(wait_until([&] { return (head = middle_of(".vp-size")).has_value(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(wait_until([&] { return log_text().find("[video-overlay] start rect") != std::string::npos; }, std::chrono::seconds(10)));
  EXPECT_EQ(x_.focus(), *other);
  // A press on the panel gives it the keyboard; Esc then dismisses the frame.
  run_command("xdotool mousemove " + std::to_string(head->first) + " " + std::to_string(head->second) + " click 1");
  ASSERT_TRUE(wait_until([&] { return x_.within(x_.focus(), *f); }, std::chrono::seconds(5))) << "focus " << x_.focus();
  run_command("xdotool key Escape");
  // Dismissed: no input any more, and the keyboard goes back to the program that had it.
  ASSERT_TRUE(wait_until([&] { return x_.shape(*f, ShapeInput).empty(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(wait_until([&] { return x_.focus() == *other; }, std::chrono::seconds(5))) << "focus " << x_.focus();
  auto keys = read_file(count_file);
  EXPECT_EQ(keys.empty() ? 0 : std::stol(keys), 0) << keys;  // the Esc did not reach it
}

// A refusal shown in the panel belongs to that showing of the frame: the next one starts clean.
TEST_F(RecordingFrame, EachShowingOfTheFrameStartsWithoutAnEarlierRefusal) {
  std::string e;
  ASSERT_TRUE(bring_up("{x: 200, y: 150, w: 400, h: 300}"));
  // A frame of no size: Start is refused, and the panel says so.
  ASSERT_TRUE(eval_main("window.lumivane.invoke('video_overlay_update_rect', {rect: {x: 200, y: 150, w: 0, h: 0}}).then(() => true)", &e)) << e;
  std::optional<std::pair<int, int>> start;
  ASSERT_TRUE(wait_until(
      [&] {
        return drive(port_, "mode=video_overlay", "document.querySelector('.vp-dims')?.textContent", &e) == "\"0 × 0\"" &&
               (start = middle_of(".vp-start")).has_value();
      },
      std::chrono::seconds(10)))
      << e;
  run_command("xdotool mousemove " + std::to_string(start->first) + " " + std::to_string(start->second) + " click 1");
  ASSERT_TRUE(wait_until(
      [&] {
        return drive(port_, "mode=video_overlay", "document.querySelector('.vp-error-text')?.textContent ?? ''", &e) == "\"invalid rect size: 0x0\"";
      },
      std::chrono::seconds(10)))
      << e;
  // Dismissed, and shown again: the panel (drawn for the new rectangle) has no error.
  ASSERT_TRUE(eval_main("window.lumivane.invoke('stop_video_overlay').then(() => true)", &e)) << e;
  ASSERT_TRUE(eval_main("window.lumivane.invoke('start_video_overlay', {rect: {x: 300, y: 200, w: 500, h: 320}, ratio: null}).then(() => true)", &e)) << e;
  ASSERT_TRUE(wait_until(
      [&] {
        return drive(port_, "mode=video_overlay", "document.querySelector('.vp-dims')?.textContent", &e) == "\"500 × 320\"";
      },
      std::chrono::seconds(20)))
      << e;
  EXPECT_EQ(drive(port_, "mode=video_overlay", "document.querySelectorAll('.vp-error').length", &e).value_or(e), "0");
  EXPECT_EQ(drive(port_, "mode=video_overlay", "document.querySelector('.vp-start').textContent", &e).value_or(e), "\"Start recording\"");
}

// What the user types into a terminal while the full-screen frame waits for Start, and while
// its recording runs, reaches the terminal; nothing typed there starts or stops a recording;
// the recording, whose panel is not on the screen, stops with Ctrl+Alt+R.
TEST_F(RecordingFrame, TypingReachesTheTerminalBeforeAndDuringAFullScreenRecordingAndCtrlAltRStopsIt) {
  const auto typed = home_.root() / "typed.txt";
  Process term({"xterm", "-title", "lv-typing", "-geometry", "60x8+80+80", "-e", "sh", "-c", "cat > '" + typed.string() + "'"});
  const std::string id = visible_window_id("lv-typing");
  ASSERT_FALSE(id.empty());
  const Window xterm = Window(std::stoul(id));
  run_command("xdotool windowactivate --sync " + id + " 2>/dev/null");
  ASSERT_TRUE(wait_until([&] { return x_.within(x_.focus(), xterm); }, std::chrono::seconds(5))) << "focus " << x_.focus();
  auto status = [&] {
    std::string e;
    return eval_main("window.lumivane.invoke('get_recording_status')", &e).value_or(e);
  };

  run_command("xdotool key ctrl+shift+alt+a");
  auto f = frame_shown();
  ASSERT_TRUE(f) << "the frame did not come up";
  std::string e;
  ASSERT_TRUE(wait_frame_page(&e)) << e;
  std::optional<std::pair<int, int>> start;
  ASSERT_TRUE(wait_until([&] { return (start = middle_of(".vp-start:not([disabled])")).has_value(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(x_.within(x_.focus(), xterm)) << "focus " << x_.focus();
  // Two spaces among the words: they are the terminal's, not the panel's Start and Stop.
  run_command("xdotool type --delay 20 'waiting  for start' && xdotool key Return");
  ASSERT_TRUE(wait_until([&] { return read_file(typed).find("waiting  for start\n") != std::string::npos; }, std::chrono::seconds(10)))
      << "the terminal got: " << read_file(typed);
  EXPECT_EQ(status(), "\"idle\"");

  run_command("xdotool mousemove " + std::to_string(start->first) + " " + std::to_string(start->second) + " click 1");
  ASSERT_TRUE(wait_until([&] { return status() == "\"recording\""; }, std::chrono::seconds(10))) << status();
  // The press on Start took the keyboard for the panel; the recording gives it back.
  ASSERT_TRUE(wait_until([&] { return x_.within(x_.focus(), xterm); }, std::chrono::seconds(5))) << "focus " << x_.focus();
  // The panel is not on the screen: nothing of the frame within the monitor.
  ASSERT_TRUE(wait_until(
      [&] {
        const Mask m = mask_of(x_.shape(*f, ShapeBounding));
        return std::none_of(m.begin(), m.end(), [](bool b) { return b; });
      },
      std::chrono::seconds(10)));
  run_command("xdotool type --delay 20 'while  recording' && xdotool key Return");
  ASSERT_TRUE(wait_until([&] { return read_file(typed).find("while  recording\n") != std::string::npos; }, std::chrono::seconds(10)))
      << "the terminal got: " << read_file(typed);
  EXPECT_EQ(status(), "\"recording\"");
  // Its own shortcut starts nothing now; Ctrl+Alt+R, as the README says, stops it.
  run_command("xdotool key ctrl+shift+alt+a");
  ASSERT_TRUE(wait_until([&] { return log_text().find("[video-fullscreen] blocked") != std::string::npos; }, std::chrono::seconds(10)));
  EXPECT_EQ(status(), "\"recording\"");
  run_command("xdotool key ctrl+alt+r");
  EXPECT_TRUE(wait_until([&] { return status() == "\"saved\""; }, std::chrono::seconds(30))) << status();
  EXPECT_FALSE(saved_file().empty()) << trace_text();
}

// The mean of one channel over RGB triples.
double mean_level(const std::vector<std::uint8_t>& rgb) {
  if (rgb.empty()) return -1;
  double sum = 0;
  for (auto v : rgb) sum += v;
  return sum / double(rgb.size());
}

// Under a compositing manager that draws a shadow beneath the windows it takes for opaque.
class CompositedRecordingFrame : public RecordingFrame {
 protected:
  void before_start() override {
    compositor_ = std::make_unique<Process>(std::vector<std::string>{"xcompmgr", "-c"});
    ASSERT_TRUE(wait_until([&] { return x_.selection_owned("_NET_WM_CM_S0"); }, std::chrono::seconds(10)))
        << "xcompmgr did not take the screen";
  }
  void TearDown() override {
    app_.reset();
    if (!compositor_) return;  // skipped before it started
    compositor_.reset();
    wait_until([&] { return !x_.selection_owned("_NET_WM_CM_S0"); }, std::chrono::seconds(10));
  }
  std::unique_ptr<Process> compositor_;
};

TEST_F(CompositedRecordingFrame, TheRecordedWindowIsNeitherDimmedOnTheScreenNorInTheFile) {
  // A white terminal (white text on white: nothing but white inside it).
  Process white({"xterm", "-title", "lv-white", "-bg", "white", "-fg", "white", "-cr", "white", "-geometry", "80x24+300+200"});
  const std::string id = visible_window_id("lv-white");
  ASSERT_FALSE(id.empty());
  auto g = x_.geometry(Window(std::stoul(id)));
  ASSERT_TRUE(g);
  const int bx = g->x + 40, by = g->y + 60, bw = 200, bh = 150;  // inside it, below its first lines
  ASSERT_TRUE(wait_until([&] { return mean_level(x_.root_rgb(bx, by, bw, bh)) > 250; }, std::chrono::seconds(10)))
      << mean_level(x_.root_rgb(bx, by, bw, bh));

  run_command("xdotool key ctrl+shift+alt+a");
  auto f = frame_shown();
  ASSERT_TRUE(f) << "the frame did not come up";
  std::string e;
  ASSERT_TRUE(wait_frame_page(&e)) << e;
  std::optional<std::pair<int, int>> start;
  ASSERT_TRUE(wait_until([&] { return (start = middle_of(".vp-start:not([disabled])")).has_value(); }, std::chrono::seconds(10)));
  // Once the compositor paints the panel (its dark face, left of its rows), the window beneath
  // the frame is as white as before.
  auto panel = drive(port_, "mode=video_overlay",
                     "(() => { const r = document.querySelector('.vp-panel').getBoundingClientRect(); return [Math.round(r.x), Math.round(r.y)]; })()", &e);
  int ppx = 0, ppy = 0;
  ASSERT_TRUE(panel && std::sscanf(panel->c_str(), "[%d,%d]", &ppx, &ppy) == 2) << e;
  ASSERT_TRUE(wait_until([&] { return mean_level(x_.root_rgb(ppx + 3, ppy + 100, 6, 8)) < 60; }, std::chrono::seconds(10)))
      << "the panel is not on the screen: " << mean_level(x_.root_rgb(ppx + 3, ppy + 100, 6, 8));
  EXPECT_GT(mean_level(x_.root_rgb(bx, by, bw, bh)), 250) << "the screen beneath the frame is dimmed";

  run_command("xdotool mousemove " + std::to_string(start->first) + " " + std::to_string(start->second) + " click 1");
  ASSERT_TRUE(wait_until([&] { return log_text().find("[perf-enc] push") != std::string::npos; }, std::chrono::seconds(60)))
      << "the encoder did not take 30 frames: " << trace_text();
  EXPECT_GT(mean_level(x_.root_rgb(bx, by, bw, bh)), 250) << "the screen is dimmed while it records";
  run_command("xdotool key ctrl+alt+r");
  std::string file;
  ASSERT_TRUE(wait_until([&] { return !(file = saved_file()).empty(); }, std::chrono::seconds(30))) << trace_text();

  // The file's 15th frame, decoded by ffmpeg to a PNG and read back.
  const auto png = home_.root() / "frame.png", raw = home_.root() / "frame.rgb";
  ASSERT_EQ(run_command("ffmpeg -v error -i '" + file + "' -vf \"select='eq(n\\,15)'\" -vsync 0 -frames:v 1 -y '" + png.string() + "'").status, 0);
  ASSERT_EQ(run_command("ffmpeg -v error -i '" + png.string() + "' -f rawvideo -pix_fmt rgb24 -y '" + raw.string() + "'").status, 0);
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> px((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(px.size(), std::size_t(kW) * kH * 3);
  std::vector<std::uint8_t> box;
  for (int y = by; y < by + bh; ++y)
    box.insert(box.end(), px.begin() + (std::ptrdiff_t(y) * kW + bx) * 3, px.begin() + (std::ptrdiff_t(y) * kW + bx + bw) * 3);
  EXPECT_GT(mean_level(box), 240) << "the recording holds the window dimmed";
}

// The program on an X server of its own with a 7680x4320 screen, more than a recording can
// copy and fit 30 times a second on most machines.
class LargeScreenRecording : public Road {
 protected:
  void before_start() override {
    for (int n = 40; n < 140 && display_.empty(); ++n)
      if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        display_ = ":" + std::to_string(n);
    ASSERT_FALSE(display_.empty());
    xvfb_ = std::make_unique<Process>(std::vector<std::string>{"Xvfb", display_, "-screen", "0", "7680x4320x24", "-nolisten", "tcp",
                                                               "+extension", "MIT-SHM", "+extension", "RANDR", "+extension", "Composite"});
    ASSERT_TRUE(wait_until([&] { return run_command("xdpyinfo -display " + display_ + " >/dev/null 2>&1").status == 0; }, std::chrono::seconds(20)));
    env_["DISPLAY"] = display_;
  }
  void TearDown() override {
    app_.reset();
    xvfb_.reset();
  }
  std::string trace_text() { return read_file(home_.root() / ".config/Lumivane/video_overlay_events.log"); }
  std::string log_text() { return read_file(home_.root() / ".local/state/Lumivane/logs/Lumivane.log"); }
  std::string display_;
  std::unique_ptr<Process> xvfb_;
};

TEST_F(LargeScreenRecording, ThePreviewSaysHowManyFramesWereDroppedAsTheTraceDoes) {
  std::string e;
  ASSERT_TRUE(eval_main("window.lumivane.invoke('start_video_overlay', {rect: {x: 0, y: 0, w: 7680, h: 4320}, ratio: null}).then(() => true)", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return drive(port_, "mode=video_overlay", "!!document.querySelector('.vp-start:not([disabled])')", &e) == "true"; },
                         std::chrono::seconds(60)))
      << e;
  ASSERT_EQ(drive(port_, "mode=video_overlay", "document.querySelector('.vp-start').click(), true", &e), "true") << e;
  // Until a tick came late, or the encoder has taken 30 frames, whichever comes first.
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string l = log_text();
        return l.find("[capture] tick late") != std::string::npos || l.find("[perf-enc] push") != std::string::npos;
      },
      std::chrono::seconds(120)))
      << trace_text();
  ASSERT_TRUE(eval_main("window.lumivane.invoke('stop_recording').then(() => true)", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return trace_text().find(" rec.saved: ") != std::string::npos; }, std::chrono::seconds(60))) << trace_text();

  // The file holds a frame at each of its 30 places a second, a place the capture missed
  // holding the frame before it again; the encoder, which fills those places on its own clock,
  // counts them in the log: the witness of what the capture's count says is missing.
  const std::string t = trace_text(), key = " rec.saved: ";
  const auto at = t.rfind(key);
  const std::string file = t.substr(at + key.size(), t.find('\n', at) - at - key.size());
  const std::string frames_text =
      run_command("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + file + "'").out;
  const std::string length_text = run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'").out;
  ASSERT_NE(frames_text.find_first_of("0123456789"), std::string::npos) << file;
  const long frames = std::stol(frames_text);
  const double expected = std::stod(length_text) * 30;
  long repeated = 0;
  const std::string log = log_text(), said = " frames repeated at ticks the capture missed";
  if (auto p = log.rfind(said); p != std::string::npos) {
    auto from = log.find_last_not_of("0123456789", p - 1) + 1;
    repeated = std::stol(log.substr(from, p - from));
  }
  const long captured = frames - repeated;
  // The preview's words, in the interface's language (English here).
  std::optional<std::string> note;
  ASSERT_TRUE(wait_until(
      [&] {
        note = drive(port_, "mode=preview", "document.querySelector('.pv-name') ? (document.querySelector('[data-note=dropped]')?.textContent ?? '') : null", &e);
        return note && *note != "null";
      },
      std::chrono::seconds(60)))
      << e;
  // The trace's count, when frames were dropped ("rec.frames_dropped N of M"), read once the
  // preview has shown the recording (the trace's line may come after " rec.saved: ").
  std::optional<long> traced;
  const std::string told = trace_text();
  if (auto p = told.find(" rec.frames_dropped "); p != std::string::npos) traced = std::stol(told.substr(p + 20));
  std::fprintf(stderr, "[large-screen] %ld frames in %.1f s (%.0f at 30 a second), %ld of them repeated; traced dropped: %ld\n", frames,
               expected / 30, expected, repeated, traced.value_or(0));
  const double slack = 3 + 0.05 * expected;
  EXPECT_NEAR(double(frames), expected, 1.5) << "the file has no frame at every place";
  if (!traced) {
    // Nothing said: then nothing is missing.
    EXPECT_EQ(*note, "\"\"");
    EXPECT_GE(double(captured), expected - slack) << "frames are missing and the preview says nothing";
    return;
  }
  // What it says is what is missing, and the preview says the same.
  EXPECT_NEAR(double(*traced), expected - double(captured), slack);
  EXPECT_EQ(*note, "\"⚠ " + std::to_string(*traced) + (*traced == 1 ? " frame" : " frames") +
                       " could not be recorded in time (the computer could not keep up); the video holds the frame before in " +
                       (*traced == 1 ? "its" : "their") + " place\"")
      << t;
}

// Whether the shape holds the frame's ring around `r`: its four sides, 10 pixels outside.
bool ring_around(const std::vector<XRectangle>& shape, int x, int y, int w, int h) {
  const Mask m = mask_of(shape);
  const Mask ring = mask_of({xr(x - 10, y - 10, w + 20, 10), xr(x - 10, y + h, w + 20, 10), xr(x - 10, y, 10, h), xr(x + w, y, 10, h)});
  const Mask inside = mask_of({xr(x, y, w, h)});
  for (std::size_t i = 0; i < m.size(); ++i)
    if ((ring[i] && !m[i]) || (inside[i] && m[i])) return false;
  return true;
}

TEST_F(RecordingFrame, AWindowsFrameFollowsTheWindowWhenItMoves) {
  Process client({LV_COLOR_WINDOW, "lv-frame-follow", "300", "200", "400", "300"});
  const std::string id = visible_window_id("lv-frame-follow");
  ASSERT_FALSE(id.empty());
  const Window win = Window(std::stoul(id));
  std::string e;
  ASSERT_EQ(eval_main("window.lumivane.invoke('start_video_window', {hwnd: " + id + "}).then(v => v === null)", &e), "true") << e;
  auto f = frame_shown();
  ASSERT_TRUE(f) << "the frame did not come up";
  ASSERT_TRUE(wait_frame_page(&e)) << e;
  // The frame's rectangle, as stored, around the window as the X server places it.
  auto rect_now = [&] {
    std::array<int, 4> r{};
    auto v = eval_main("window.lumivane.invoke('get_video_overlay_rect').then(r => [r.x, r.y, r.w, r.h])", &e);
    if (!v || std::sscanf(v->c_str(), "[%d,%d,%d,%d]", &r[0], &r[1], &r[2], &r[3]) != 4) return std::array<int, 4>{};
    return r;
  };
  const auto r0 = rect_now();
  const auto g0 = x_.geometry(win);
  ASSERT_TRUE(g0);
  ASSERT_GT(r0[2], 0) << e;
  EXPECT_LE(r0[0], g0->x);
  EXPECT_LE(r0[1], g0->y);
  EXPECT_GE(r0[0] + r0[2], g0->x + g0->w);
  EXPECT_GE(r0[1] + r0[3], g0->y + g0->h);
  ASSERT_TRUE(wait_until([&] { return ring_around(x_.shape(*f, ShapeBounding), r0[0], r0[1], r0[2], r0[3]); }, std::chrono::seconds(5)));

  // Moved by another program: the ring comes round the window where it now is.
  run_command("xdotool windowmove --sync " + id + " 900 500");
  std::optional<XServer::Geometry> g1;
  ASSERT_TRUE(wait_until([&] { return (g1 = x_.geometry(win)) && (g1->x != g0->x || g1->y != g0->y); }, std::chrono::seconds(5)));
  const int dx = g1->x - g0->x, dy = g1->y - g0->y;
  EXPECT_TRUE(wait_until(
      [&] {
        return ring_around(x_.shape(*f, ShapeBounding), r0[0] + dx, r0[1] + dy, r0[2], r0[3]) &&
               ring_around(x_.shape(*f, ShapeInput), r0[0] + dx, r0[1] + dy, r0[2], r0[3]);
      },
      std::chrono::seconds(10)))
      << "moved by " << dx << "," << dy;
  EXPECT_EQ(rect_now(), (std::array<int, 4>{r0[0] + dx, r0[1] + dy, r0[2], r0[3]}));
  // The panel went with it: it takes the pointer beside the window's new place, not the old.
  auto panel = drive(port_, "mode=video_overlay",
                     "(() => { const r = document.querySelector('.vp-panel').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()",
                     &e);
  int px = 0, py = 0;
  ASSERT_TRUE(panel && std::sscanf(panel->c_str(), "[%d,%d]", &px, &py) == 2) << e;
  EXPECT_EQ(x_.window_at(px, py), *f);
  EXPECT_NE(x_.window_at(g1->x + 20, g1->y + 20), *f);  // inside the window: the window
}

// One recording of the painted screen started from the frame's panel.
struct PatternCase {
  const char* name;
  const char* start;  // the main page's call that brings the frame up
  int x, y, w, h;     // the recorded rectangle on the screen
  const char* stop;   // "click": the panel's Stop; else the key that stops it (the panel is hidden)
};

class RecordingFramePattern : public RecordingFrame, public testing::WithParamInterface<PatternCase> {};

TEST_P(RecordingFramePattern, TheRecordingIsThePaintedScreenWithNothingOfTheFrame) {
  const PatternCase& c = GetParam();
  PaintedRoot painted;
  std::string e;
  ASSERT_TRUE(eval_main(std::string("window.lumivane.invoke(") + c.start + ").then(() => true)", &e)) << e;
  ASSERT_TRUE(frame_shown()) << "the frame did not come up";
  ASSERT_TRUE(wait_frame_page(&e)) << "the frame page did not load: " << e;
  // The panel's Start, clicked; the pointer stays there (it is drawn into the recording).
  std::optional<std::pair<int, int>> start;
  ASSERT_TRUE(wait_until([&] { return (start = middle_of(".vp-start:not([disabled])")).has_value(); }, std::chrono::seconds(10)));
  run_command("xdotool mousemove " + std::to_string(start->first) + " " + std::to_string(start->second) + " click 1");
  ASSERT_TRUE(wait_until([&] { return log_text().find("[capture] first frame") != std::string::npos; }, std::chrono::seconds(10)))
      << trace_text();
  // Some frames to look at: 30 taken by the encoder (it logs once for every 30).
  ASSERT_TRUE(wait_until([&] { return log_text().find("[perf-enc] push") != std::string::npos; }, std::chrono::seconds(60)))
      << "the encoder did not take 30 frames: " << trace_text();
  if (std::string(c.stop) == "click") {
    auto stop = middle_of(".vp-stop");
    ASSERT_TRUE(stop) << "no Stop on the panel";
    run_command("xdotool mousemove " + std::to_string(stop->first) + " " + std::to_string(stop->second) + " click 1");
  } else {
    run_command(std::string("xdotool key ") + c.stop);
  }
  std::string file;
  ASSERT_TRUE(wait_until([&] { return !(file = saved_file()).empty(); }, std::chrono::seconds(30))) << trace_text();

  // Decoded by ffmpeg: the recorded rectangle's size, and every sixth frame from the first.
  const auto size = run_command("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + file + "'").out;
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(size.c_str(), "%d,%d", &w, &h), 2) << size;
  EXPECT_EQ(w, c.w);
  EXPECT_EQ(h, c.h);
  const auto raw = home_.root() / "frames.rgb";
  ASSERT_EQ(run_command("ffmpeg -v error -i '" + file + "' -vf \"select='not(mod(n\\,6))'\" -vsync 0 -f rawvideo -pix_fmt rgb24 -y '" +
                        raw.string() + "'")
                .status,
            0);
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> frames((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t frame_bytes = std::size_t(w) * h * 3;
  ASSERT_GT(frame_bytes, 0u);
  ASSERT_GE(frames.size() / frame_bytes, 2u) << frames.size();
  // The pointer, drawn in where it stood (on the panel for a frame that fills the monitor).
  auto pointer = [&](int sx, int sy) { return sx >= start->first - 16 && sx < start->first + 48 && sy >= start->second - 16 && sy < start->second + 48; };
  for (std::size_t f = 0; f < frames.size() / frame_bytes; ++f) {
    const std::uint8_t* fr = frames.data() + f * frame_bytes;
    long off = 0, counted = 0;
    double sum = 0;
    int bx0 = w, by0 = h, bx1 = -1, by1 = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (pointer(c.x + x, c.y + y)) continue;
        std::uint8_t want[3];
        PaintedRoot::at(c.x + x, c.y + y, want);
        const std::uint8_t* got = fr + (std::size_t(y) * w + x) * 3;
        int worst = 0;
        for (int k = 0; k < 3; ++k) {
          worst = std::max(worst, std::abs(int(got[k]) - int(want[k])));
          sum += std::abs(int(got[k]) - int(want[k]));
        }
        ++counted;
        if (worst > 48) {
          ++off;
          bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x), by1 = std::max(by1, y);
        }
      }
    const double mean = sum / double(counted * 3);
    EXPECT_LT(mean, 6.0) << "frame " << f;
    EXPECT_EQ(off, 0) << "frame " << f << ": pixels unlike the screen within (" << bx0 << "," << by0 << ")-(" << bx1 << "," << by1 << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, RecordingFramePattern,
    testing::Values(PatternCase{"Region", "'start_video_overlay', {rect: {x: 200, y: 150, w: 640, h: 360}, ratio: null}", 200, 150, 640, 360, "click"},
                    // The frame fills the monitor: its panel stands inside until Start and is hidden for the recording.
                    PatternCase{"WholeMonitor", "'start_video_overlay', {rect: {x: 0, y: 0, w: 1920, h: 1080}, ratio: null}", 0, 0, 1920, 1080, "ctrl+alt+r"}),
    [](const testing::TestParamInfo<PatternCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace lv::test
