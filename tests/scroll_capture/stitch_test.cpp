// Stitching on synthetic documents, on frames cut from real screen images and on frames
// grabbed from real programs (a GTK 3 text view, mousepad, chromium), checked for the exact
// output height and pixel equality with the expected image, and for honesty where no join
// can be confirmed.
#include "scroll_capture/stitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/scroll_document.h"

namespace lv::scroll {
namespace {

using lv::testing::doc_expected;
using lv::testing::doc_frame;
using lv::testing::doc_frames;
using lv::testing::DocContent;
using lv::testing::DocSpec;

// Index of the first differing pixel, or -1.
long first_difference(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height) return 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i)
    if (a.rgba[i] != b.rgba[i]) return long(i / 4);
  return -1;
}

struct Case {
  const char* name;
  DocSpec spec;
  int step;
  int frames;
};

class StitchDocument : public ::testing::TestWithParam<Case> {};

TEST_P(StitchDocument, GivesTheDocumentOnce) {
  const Case& c = GetParam();
  auto frames = doc_frames(c.spec, c.step, c.frames);
  auto r = stitch_frames(frames, 0);
  ASSERT_TRUE(r);
  int last = std::min((c.frames - 1) * c.step, c.spec.max_offset());
  Frame want = doc_expected(c.spec, last);
  EXPECT_EQ(r->image.width, want.width);
  EXPECT_EQ(r->image.height, want.height);
  EXPECT_EQ(first_difference(r->image, want), -1);
  ASSERT_EQ(r->shifts.size(), std::size_t(c.frames - 1));
  EXPECT_EQ(r->reject_ratio, 0.0);
  EXPECT_EQ(r->unverified, 0u);
}

DocSpec spec(DocContent content, int header = 0, int footer = 0, bool flat = false, int doc_rows = 3000) {
  DocSpec s;
  s.content = content;
  s.header = header;
  s.footer = footer;
  s.header_flat = s.footer_flat = flat;
  s.doc_rows = doc_rows;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StitchDocument,
    ::testing::Values(Case{"noise_step_120", spec(DocContent::Noise), 120, 6},
                      Case{"smooth_step_100", spec(DocContent::Smooth), 100, 8},
                      Case{"smooth_step_103", spec(DocContent::Smooth), 103, 8},
                      Case{"short_last_step", spec(DocContent::Smooth, 0, 0, false, 700), 120, 5},
                      Case{"header_and_footer", spec(DocContent::Noise, 30, 24), 80, 7},
                      Case{"flat_header_and_footer", spec(DocContent::Smooth, 30, 24, true), 80, 7},
                      // Steps beyond the reach of a band near the bottom of the frame.
                      Case{"step_of_most_of_the_view", spec(DocContent::Noise), 250, 6},
                      Case{"header_footer_and_a_long_step", spec(DocContent::Smooth, 30, 24), 200, 6},
                      // Lines of text: rows of plain paper between them, letters that recur.
                      Case{"text_step_130", spec(DocContent::Text), 130, 8},
                      Case{"text_with_header_and_footer", spec(DocContent::Text, 30, 24, true), 190, 6},
                      // A small window's panes below the text: more than a third of its height.
                      Case{"footer_of_more_than_a_third", spec(DocContent::Text, 40, 130), 76, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stitch, NoFramesGiveNothing) { EXPECT_FALSE(stitch_frames({}, 0)); }

TEST(Stitch, OneFrameIsItsOwnImage) {
  DocSpec s;
  Frame f = doc_frame(s, 0);
  auto r = stitch_frames({f}, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(first_difference(r->image, f), -1);
  EXPECT_TRUE(r->shifts.empty());
  EXPECT_TRUE(r->confidences.empty());
  EXPECT_EQ(r->median_conf, 999.0);
  EXPECT_EQ(r->reject_ratio, 0.0);
}

TEST(Stitch, TwoTallFramesShiftedBy120) {
  DocSpec s;
  s.view_height = 1000;
  s.doc_rows = 2000;
  auto r = stitch_frames({doc_frame(s, 0), doc_frame(s, 120)}, 0);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->shifts, std::vector<std::uint32_t>{120});
  EXPECT_EQ(r->confidences[0], 999.0);
  EXPECT_EQ(r->image.height, 1120);
  EXPECT_EQ(first_difference(r->image, doc_expected(s, 120)), -1);
  auto m = find_pair_overlap(doc_frame(s, 0), doc_frame(s, 120), 0, 0, 0, 8, 960);
  EXPECT_EQ(m.best_score, 0.0);
  EXPECT_EQ(m.shift, 120u);
}

TEST(Stitch, IdenticalFramesAddNothing) {
  DocSpec s;
  s.view_height = 1000;
  Frame f = doc_frame(s, 0);
  auto fb = fixed_bands(f, f);
  EXPECT_EQ(fb.header, 500u);
  EXPECT_EQ(fb.footer, 333u);
  auto r = stitch_frames({f, f, f, f}, 0);
  ASSERT_TRUE(r);
  // Unchanged frames are confirmed to add nothing.
  EXPECT_EQ(r->shifts, (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(r->unverified, 0u);
  EXPECT_EQ(first_difference(r->image, f), -1);
}

// Frames too low to hold two overlaps of 24 rows are never joined: they add nothing and
// every pair is unverified.
TEST(Stitch, LowFrames) {
  for (int h = 36; h <= 47; ++h) {
    DocSpec s;
    s.view_height = h;
    auto r = stitch_frames(doc_frames(s, 5, 3), 0);
    ASSERT_TRUE(r) << h;
    EXPECT_EQ(r->shifts, (std::vector<std::uint32_t>{0, 0})) << "height " << h;
    EXPECT_EQ(r->confidences, (std::vector<double>{0, 0})) << "height " << h;
    EXPECT_EQ(r->unverified, 2u) << "height " << h;
    EXPECT_EQ(r->image.height, h);
  }
}

// With nothing left to compare no join is confirmed: every row counts as fixed (half the
// frame as header, up to a quarter left between the bands as footer), the 75 rows between
// are drawn whole for each later frame, and every pair is reported.
TEST(Stitch, RightMarginAsWideAsTheFrame) {
  DocSpec s;
  auto r = stitch_frames(doc_frames(s, 100, 3), s.width);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shifts, (std::vector<std::uint32_t>{75, 75}));
  EXPECT_EQ(r->unverified, 2u);
  EXPECT_EQ(r->reject_ratio, 1.0);
}

TEST(Stitch, AFrameOfAnotherSizeAddsNothing) {
  DocSpec s;
  auto frames = doc_frames(s, 100, 4);
  DocSpec other = s;
  other.view_height = 280;
  frames[2] = doc_frame(other, 200);
  auto r = stitch_frames(frames, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shifts, (std::vector<std::uint32_t>{100, 0, 0}));
  EXPECT_EQ(r->confidences[1], 0.0);
  EXPECT_EQ(r->image.height, 400);
}

// Every pair keeps the step its own overlap shows, however much the steps differ: none is
// replaced by the step the others share.
TEST(Stitch, MeasuredStepsAreKept) {
  DocSpec s;
  std::vector<int> offsets = {0, 120, 240, 362, 545, 694, 826};
  std::vector<Frame> frames;
  for (int o : offsets) frames.push_back(doc_frame(s, o));
  auto r = stitch_frames(frames, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shifts, (std::vector<std::uint32_t>{120, 120, 122, 183, 149, 132}));
  EXPECT_EQ(r->unverified, 0u);
  EXPECT_EQ(first_difference(r->image, doc_expected(s, 826)), -1);
}

// A step that leaves less than 24 rows in common cannot be confirmed: the later frame's
// content is drawn whole (nothing repeated) and the pair is reported.
TEST(Stitch, AStepPastTheOverlapIsReported) {
  DocSpec s;
  auto r = stitch_frames({doc_frame(s, 0), doc_frame(s, 120), doc_frame(s, 410)}, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shifts, (std::vector<std::uint32_t>{120, 300}));
  EXPECT_EQ(r->unverified, 1u);
  EXPECT_EQ(r->reject_ratio, 0.5);
}

// Content that repeats matches at several offsets: no join is confirmed, and each pair is
// reported.
TEST(Stitch, RepeatingContentIsReported) {
  DocSpec s;
  s.content = DocContent::Periodic;
  s.period = 48;
  auto periodic = stitch_frames(doc_frames(s, 100, 4), 0);
  ASSERT_TRUE(periodic);
  EXPECT_EQ(periodic->unverified, 3u);
  EXPECT_EQ(periodic->reject_ratio, 1.0);
  auto m = find_pair_overlap(doc_frame(s, 0), doc_frame(s, 100), 0, 0, 0, 1, 300);
  EXPECT_FALSE(m.verified);
  EXPECT_EQ(m.matching, (std::vector<std::uint32_t>{4, 52, 100, 148, 196, 244}));
}

// A sparse view (a few small marks on a plain page) differs in a few pixels at any offset;
// its joins are confirmed at the one offset where none differs, however small the means.
TEST(Stitch, SparseContentIsJoinedWhereNothingDiffers) {
  DocSpec s;
  s.content = DocContent::Sparse;
  s.width = 1600;
  s.doc_rows = 1000;
  std::vector<Frame> frames;
  for (int o : {0, 120, 240, 360, 480, 600, 700}) frames.push_back(doc_frame(s, o));
  auto r = stitch_frames(frames, 24);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shifts, (std::vector<std::uint32_t>{120, 120, 120, 120, 120, 100}));
  EXPECT_EQ(r->unverified, 0u);
  EXPECT_EQ(first_difference(r->image, doc_expected(s, 700)), -1);
}

// A fixed side panel (the whole window chosen, nothing trimmed) is left out of every join;
// it is drawn once, beside the first frame, and nothing of it repeats below.
TEST(Stitch, AFixedSidePanelIsLeftOutOfTheJoins) {
  DocSpec s;
  s.side = 60;
  s.header = 30;
  auto frames = doc_frames(s, 110, 5);
  auto r = stitch_frames(frames, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->unverified, 0u);
  EXPECT_EQ(r->shifts, (std::vector<std::uint32_t>{110, 110, 110, 110}));
  Frame want = doc_expected(s, 440);
  ASSERT_EQ(r->image.height, want.height);
  for (int y = 0; y < want.height; ++y) {
    ASSERT_TRUE(std::equal(r->image.pixel(60, y), r->image.pixel(400, y), want.pixel(60, y))) << "row " << y;
    const std::uint8_t* side = r->image.pixel(0, y);
    if (y < 300)
      ASSERT_TRUE(std::equal(side, side + 60 * 4, frames[0].pixel(0, y))) << "row " << y;
    else
      ASSERT_TRUE(std::all_of(side, side + 60 * 4, [](std::uint8_t v) { return v == 255; })) << "row " << y;
  }
}

// A horizontal scroll bar between the text and a fixed pane below it, whose thumb is shorter
// after the first step (Scintilla's, once it has measured the lines): its rows do not move
// with the text and go with the pane, and every join is confirmed.
TEST(Stitch, AScrollBarAboveTheFooterIsLeftOutOfTheJoins) {
  DocSpec s;
  s.content = DocContent::Text;
  s.header = 30;
  s.footer = 60;
  auto frames = doc_frames(s, 4 * lv::testing::kTextLine, 6);
  const int bar = 12, top = s.view_height - s.footer - bar;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const int thumb = i == 0 ? 220 : 150;
    for (int y = top; y < top + bar; ++y)
      for (int x = 0; x < s.width; ++x) {
        const bool edge = y == top || y == top + bar - 1;
        const bool in = !edge && x >= 10 && x < 10 + thumb;
        const bool rim = !edge && (x == 10 || x == 9 + thumb);
        const std::uint8_t v = rim ? 160 : (in ? 126 : 206);
        std::uint8_t* p = frames[i].pixel(x, y);
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
      }
  }
  auto r = stitch_frames(frames, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->unverified, 0u);
  Frame want = doc_expected(s, 5 * 4 * lv::testing::kTextLine);
  ASSERT_EQ(r->image.height, want.height);
  const int bar_at = want.height - s.footer - bar;
  for (int y = 0; y < bar_at; ++y)
    ASSERT_TRUE(std::equal(r->image.pixel(0, y), r->image.pixel(0, y + 1), want.pixel(0, y))) << "row " << y;
  for (int y = bar_at; y < want.height; ++y)
    ASSERT_TRUE(std::equal(r->image.pixel(0, y), r->image.pixel(0, y + 1), frames.back().pixel(0, y - bar_at + top)))
        << "row " << y;
}

// Columns that stay the same only because every line starts the same move with the content:
// they are joined with it.
TEST(Stitch, ALinePrefixMovesWithTheContent) {
  DocSpec s;
  s.content = DocContent::Text;
  s.prefix = 60;
  const int line = lv::testing::kTextLine;
  auto frames = doc_frames(s, 6 * line, 4);
  auto r = stitch_frames(frames, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->unverified, 0u);
  EXPECT_EQ(first_difference(r->image, doc_expected(s, 18 * line)), -1);
}

TEST(Stitch, RowAndColumnDifferences) {
  Frame a(8, 6), b(8, 6);
  for (auto& v : a.rgba) v = 10;
  for (auto& v : b.rgba) v = 10;
  b.pixel(0, 0)[0] = 40;                          // sampled (column 0)
  b.pixel(1, 0)[0] = 200;                         // not sampled (column 1)
  b.pixel(0, 0)[3] = 0;                           // alpha never counts
  EXPECT_EQ(row_difference(a.rgba.data(), b.rgba.data(), 8, 0, 0, 0), 15.0);  // (30 + 0) / 2
  EXPECT_EQ(row_difference(a.rgba.data(), b.rgba.data(), 8, 0, 0, 8), 0.0);
  EXPECT_EQ(column_difference(a, b, 0, 0), 15.0);  // rows 0 and 3
  EXPECT_EQ(column_difference(a, b, 1, 1), 95.0);   // (190 + 0) / 2
}

#ifdef LV_SCROLL_FRAMES
Frame load(const std::string& name) {
  std::ifstream in(std::filesystem::path(LV_SCROLL_FRAMES) / (name + ".png"), std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto img = imaging::decode_png(bytes);
  EXPECT_TRUE(img) << name;
  return img ? std::move(*img) : Frame{};
}

// Columns where the programs draw their scroll bars, and the margin the run passes.
constexpr std::uint32_t kBar = 24;

bool rows_equal(const Frame& a, std::uint32_t ra, const Frame& b, std::uint32_t rb, std::uint32_t cols) {
  return std::equal(a.pixel(0, int(ra)), a.pixel(int(cols), int(ra)), b.pixel(0, int(rb)));
}

// The true steps of grabbed frames, found the plain way: the only offset at which every
// shared row left of the scroll bar is equal, between the rows that frames 0 and 1 share.
std::vector<std::uint32_t> true_steps(const std::vector<Frame>& f) {
  std::uint32_t w = std::uint32_t(f[0].width) - kBar, h = std::uint32_t(f[0].height), top = 0, bottom = 0;
  while (top < h / 2 && rows_equal(f[0], top, f[1], top, w)) ++top;
  while (bottom < h / 3 && rows_equal(f[0], h - 1 - bottom, f[1], h - 1 - bottom, w)) ++bottom;
  std::vector<std::uint32_t> out;
  for (std::size_t j = 0; j + 1 < f.size(); ++j) {
    std::vector<std::uint32_t> found;
    for (std::uint32_t s = 1; s + top + bottom + kMinOverlap <= h; ++s) {
      bool all = true;
      for (std::uint32_t r = top; all && r + s < h - bottom; ++r) all = rows_equal(f[j + 1], r, f[j], r + s, w);
      if (all) found.push_back(s);
    }
    EXPECT_EQ(found.size(), 1u) << "pair " << j;
    out.push_back(found.empty() ? 0 : found[0]);
  }
  return out;
}

// Frames grabbed from real programs after four-notch wheel steps, each step beyond the reach
// of a band near the frame's bottom: every join is confirmed at the true step.
TEST(Stitch, FramesOfRealPrograms) {
  struct Program {
    const char* name;
    int frames;
  };
  for (const Program& p : {Program{"gtk", 4}, Program{"mp", 3}, Program{"chr", 3}}) {
    SCOPED_TRACE(p.name);
    std::vector<Frame> frames;
    for (int i = 0; i < p.frames; ++i) frames.push_back(load(std::string(p.name) + "_" + std::to_string(i)));
    auto r = stitch_frames(frames, kBar);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->shifts, true_steps(frames));
    EXPECT_EQ(r->unverified, 0u);
  }
  // The text view's image is its document as drawn whole off-screen, row for row.
  std::vector<Frame> gtk;
  for (int i = 0; i < 4; ++i) gtk.push_back(load("gtk_" + std::to_string(i)));
  auto r = stitch_frames(gtk, kBar);
  ASSERT_TRUE(r);
  Frame ref = load("gtk_reference");
  ASSERT_LE(r->image.height, ref.height);
  for (int y = 0; y < r->image.height; ++y)
    ASSERT_TRUE(rows_equal(r->image, std::uint32_t(y), ref, std::uint32_t(y), std::uint32_t(ref.width) - kBar)) << "row " << y;
}
#endif

#ifdef LV_BENCH_IMAGES
// Frames cut from a real screen picture at known offsets come back as the picture's rows.
TEST(Stitch, RealScreenContent) {
  std::filesystem::path p = std::filesystem::path(LV_BENCH_IMAGES) / "desktop-text-1080p.png";
  std::ifstream in(p, std::ios::binary);
  if (!in) GTEST_SKIP() << "no " << p;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto doc = imaging::decode_png(bytes);
  ASSERT_TRUE(doc);
  const Frame& page = *doc;
  const int view = 420;
  std::vector<int> offsets = {0, 150, 300, 452, 600, 660};
  std::vector<Frame> frames;
  for (int o : offsets) {
    Frame f(page.width, view);
    std::copy_n(page.pixel(0, o), f.rgba.size(), f.rgba.begin());
    frames.push_back(std::move(f));
  }
  auto r = stitch_frames(frames, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shifts, (std::vector<std::uint32_t>{150, 150, 152, 148, 60}));
  ASSERT_EQ(r->image.height, 660 + view);
  Frame want(page.width, 660 + view);
  std::copy_n(page.pixel(0, 0), want.rgba.size(), want.rgba.begin());
  EXPECT_EQ(first_difference(r->image, want), -1);
}
#endif

}  // namespace
}  // namespace lv::scroll
