// The recording frame of the real program as the X server holds it: its window's shapes after
// a start and after a stop, where the pointer lands, the panel's Start reaching the recording
// start, and recordings of a painted screen that hold the screen and nothing of the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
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
                    "(() => { const el = document.querySelector('" + selector + "'); if (!el) return null; "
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
  ASSERT_TRUE(wait_until([&] {
    status = eval_main("window.lumivane.invoke('get_recording_status')", &e);
    return status && status->find("recording") != std::string::npos;
  }, std::chrono::seconds(10)))
      << status.value_or(e) << " / "
      << drive(port_, "mode=video_overlay", "document.querySelector('.vp-error-text')?.textContent ?? ''", &e).value_or(e);
  ASSERT_TRUE(eval_main("window.lumivane.invoke('stop_recording')", &e)) << e;
  EXPECT_TRUE(wait_until([&] {
    status = eval_main("window.lumivane.invoke('get_recording_status')", &e);
    return status && status->find("saved") != std::string::npos;
  }, std::chrono::seconds(30)))
      << status.value_or(e);
}

TEST_F(RecordingFrame, TheFrameTakesTheKeyboardFromAFocusedProgramAndEscDismissesIt) {
  const auto count_file = home_.root() / "keys.txt";
  Process counter({LV_KEY_COUNTER, count_file.string(), "lv-key-counter"});
  std::optional<Window> other;
  ASSERT_TRUE(wait_until([&] { return (other = x_.client_named("lv-key-counter")).has_value(); }, std::chrono::seconds(10)));
  run_command("xdotool windowactivate --sync " + std::to_string(*other) + " 2>/dev/null");
  ASSERT_TRUE(wait_until([&] { return x_.focus() == *other; }, std::chrono::seconds(5)));
  auto f = bring_up("{x: 300, y: 200, w: 500, h: 300}");
  ASSERT_TRUE(f);
  ASSERT_TRUE(wait_until([&] { return x_.within(x_.focus(), *f); }, std::chrono::seconds(5))) << "focus " << x_.focus();
  run_command("xdotool key Escape");
  // Dismissed: no input any more, and the keyboard goes back to the program that had it.
  ASSERT_TRUE(wait_until([&] { return x_.shape(*f, ShapeInput).empty(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(wait_until([&] { return x_.focus() == *other; }, std::chrono::seconds(5))) << "focus " << x_.focus();
  auto keys = read_file(count_file);
  EXPECT_EQ(keys.empty() ? 0 : std::stol(keys), 0) << keys;  // the Esc did not reach it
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
  EXPECT_TRUE(wait_until([&] {
    return ring_around(x_.shape(*f, ShapeBounding), r0[0] + dx, r0[1] + dy, r0[2], r0[3]) &&
           ring_around(x_.shape(*f, ShapeInput), r0[0] + dx, r0[1] + dy, r0[2], r0[3]);
  }, std::chrono::seconds(10)))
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
  const char* stop;   // "click": the panel's Stop; "space": the key (the panel is hidden)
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
    run_command("xdotool key space");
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
                    PatternCase{"WholeMonitor", "'start_video_overlay', {rect: {x: 0, y: 0, w: 1920, h: 1080}, ratio: null}", 0, 0, 1920, 1080, "space"}),
    [](const testing::TestParamInfo<PatternCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace lv::test
