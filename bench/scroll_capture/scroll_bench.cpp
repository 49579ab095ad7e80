// Scrolling capture: stitching speed over 60 synthetic 1920x1080 frames of text (lines of
// glyphs on white, whose joins the overlap confirms as on a real editor) at 200 and 700 px
// steps, with the number of joins confirmed, beside grabbing 60 frames of a 1920x1080 window
// (needs an X display, e.g. under tests/desktop/session); accuracy counters (height and
// pixel equality) per synthetic case.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/scroll_desktop.h"
#include "scroll_capture/stitch.h"
#include "support/scroll_document.h"

namespace {

using lv::testing::DocSpec;

DocSpec full_hd(lv::testing::DocContent content = lv::testing::DocContent::Text) {
  DocSpec s;
  s.width = 1920;
  s.view_height = 1080;
  s.doc_rows = 1080 + 59 * 700;
  s.content = content;
  return s;
}

void BM_StitchFrames(benchmark::State& state) {
  int step = int(state.range(0));
  auto frames = lv::testing::doc_frames(full_hd(), step, 60);
  std::size_t confirmed = 0;
  for (auto _ : state) {
    auto r = lv::scroll::stitch_frames(frames, 0);
    confirmed = r ? r->shifts.size() - r->unverified : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["frames_per_s"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
  // Of the 59 joins, those the overlap confirmed (the path a real capture takes).
  state.counters["confirmed"] = double(confirmed);
}
BENCHMARK(BM_StitchFrames)->Arg(200)->Arg(700)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrabFrames(benchmark::State& state) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    state.SkipWithError("no X display");
    return;
  }
  xcb_screen_t* scr = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  std::uint32_t v[] = {scr->white_pixel, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, scr->root, 0, 0, 1920, 1080, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    scr->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, v);
  xcb_map_window(c, w);
  xcb_flush(c);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  auto desk = lv::platform::open_scroll_desktop();
  if (!desk || !desk->begin(lv::platform::WindowId(w))) {
    state.SkipWithError("no Composite");
    xcb_disconnect(c);
    return;
  }
  for (auto _ : state)
    for (int i = 0; i < 60; ++i) {
      auto g = desk->grab(lv::platform::WindowId(w), std::chrono::seconds(3));
      benchmark::DoNotOptimize(g);
    }
  state.counters["frames_per_s"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
  desk.reset();
  xcb_destroy_window(c, w);
  xcb_disconnect(c);
}
BENCHMARK(BM_GrabFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// Accuracy on the synthetic set: 1 when the output has the document's height / pixels.
void BM_Accuracy(benchmark::State& state) {
  struct Case {
    lv::testing::DocContent content;
    int step, header, footer;
  };
  // clang-format off
  const Case cases[] = {{lv::testing::DocContent::Noise, 120, 0, 0},   {lv::testing::DocContent::Smooth, 103, 0, 0},
                        {lv::testing::DocContent::Smooth, 200, 40, 30}, {lv::testing::DocContent::Noise, 700, 0, 0},
                        {lv::testing::DocContent::Periodic, 120, 0, 0}, {lv::testing::DocContent::Text, 200, 0, 0},
                        {lv::testing::DocContent::Text, 700, 40, 30}};
  // clang-format on
  const Case& c = cases[state.range(0)];
  DocSpec s = full_hd(c.content);
  s.header = c.header;
  s.footer = c.footer;
  s.doc_rows = s.body() + 19 * c.step;
  auto frames = lv::testing::doc_frames(s, c.step, 20);
  auto want = lv::testing::doc_expected(s, s.max_offset());
  bool height = false, pixels = false;
  for (auto _ : state) {
    auto r = lv::scroll::stitch_frames(frames, 0);
    height = r && r->image.height == want.height;
    pixels = height && r->image.rgba == want.rgba;
  }
  state.SetLabel(std::string(c.content == lv::testing::DocContent::Noise      ? "noise"
                             : c.content == lv::testing::DocContent::Smooth   ? "smooth"
                             : c.content == lv::testing::DocContent::Periodic ? "periodic"
                                                                              : "text") +
                 " step " + std::to_string(c.step));
  state.counters["height_ok"] = height;
  state.counters["pixels_equal"] = pixels;
}
BENCHMARK(BM_Accuracy)->DenseRange(0, 6)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
