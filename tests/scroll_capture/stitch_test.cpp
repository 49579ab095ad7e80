// Stitching on synthetic documents and on frames cut from real screen images, checked for
// the exact output height and pixel equality with the expected image.
#include "scroll_capture/stitch.h"

#include <gtest/gtest.h>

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
                      Case{"flat_header_and_footer", spec(DocContent::Smooth, 30, 24, true), 80, 7}),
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
  EXPECT_EQ(r->shifts, (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(r->confidences, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(r->reject_ratio, 1.0);
  EXPECT_EQ(first_difference(r->image, f), -1);
}

TEST(Stitch, LowFrames) {
  for (int h = 36; h <= 47; ++h) {
    DocSpec s;
    s.view_height = h;
    auto r = stitch_frames(doc_frames(s, 5, 3), 0);
    ASSERT_TRUE(r) << h;
    for (std::size_t j = 0; j < r->shifts.size(); ++j) {
      EXPECT_EQ(r->shifts[j], h < 40 ? 0u : 8u) << "height " << h;
      EXPECT_EQ(r->confidences[j], h < 40 ? 0.0 : 1.0) << "height " << h;
    }
  }
}

TEST(Stitch, RightMarginAsWideAsTheFrame) {
  DocSpec s;
  auto r = stitch_frames(doc_frames(s, 100, 3), s.width);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shifts, (std::vector<std::uint32_t>{8, 8}));
  EXPECT_EQ(r->confidences, (std::vector<double>{999.0, 999.0}));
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

// Noise content moved by 122 rows (off the coarse grid) is never found by the pair search;
// with six frames the pairs are repaired from the step the others share, with three not.
TEST(Stitch, WeakPairsRepairedOnlyWithFourFramesOrMore) {
  DocSpec s;
  std::vector<int> offsets = {0, 120, 240, 362, 480, 600};
  std::vector<Frame> frames;
  for (int o : offsets) frames.push_back(doc_frame(s, o));
  auto r = stitch_frames(frames, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shifts, (std::vector<std::uint32_t>{120, 120, 122, 118, 120}));
  EXPECT_LT(r->confidences[2], kWeakConfidence);
  EXPECT_EQ(first_difference(r->image, doc_expected(s, 600)), -1);

  auto few = stitch_frames({doc_frame(s, 0), doc_frame(s, 122), doc_frame(s, 240)}, 0);
  ASSERT_TRUE(few);
  EXPECT_NE(few->shifts[0], 122u);
  EXPECT_LT(few->confidences[0], kWeakConfidence);
  EXPECT_EQ(few->reject_ratio, 1.0);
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

#ifdef LV_BENCH_IMAGES
// Frames cut from a real screen picture at known offsets come back as the picture's rows.
TEST(Stitch, RealScreenContent) {
  std::filesystem::path p = std::filesystem::path(LV_BENCH_IMAGES) / "desktop-text-1080p.png";
  std::ifstream in(p, std::ios::binary);
  if (!in) GTEST_SKIP() << "no " << p;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto doc = imaging::decode_png(bytes);
  ASSERT_TRUE(doc);
  const Frame& page = *doc.value;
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
