/*
 * Checks the helpers that capture requests and the editor window rely on: reading numbers from
 * headers, blending an annotation layer, sizing the window and making time stamps. Header parsers
 * take a map and a key and give back either a value or an error text naming that key, so the cases
 * check one or the other. Blending changes the image buffer in place, so the expected bytes are
 * read back from the same vector.
 */
#include "capture/pixels.h"

#include <gtest/gtest.h>

#include <cmath>

#include "capture/editor_session.h"
#include "support/german_locale.h"

namespace lv::capture {
namespace {

// 4294967295 is the largest value 32 bits can hold and passes, while 4294967296 must fail instead
// of wrapping round to 0.
TEST(Headers, U32AcceptsOnlyPlainDecimalsWithOptionalPlus) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"640", 640u},
      {"+640", 640u},
      {"0", 0u},
      {"4294967295", 4294967295u},
      {" 640", {}},
      {"640 ", {}},
      {"640.0", {}},
      {"-1", {}},
      {"+", {}},
      {"-", {}},
      {"", {}},
      {"4294967296", {}},
      {"1e3", {}},
      {"++1", {}},
      {"6\x01", {}},
  };
  for (const auto& c : cases) {
    auto r = parse_header_u32({{"x-width", c.value}}, "x-width");
    if (c.want) {
      ASSERT_TRUE(r) << c.value;
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error(), "missing/invalid header x-width");
    }
  }
  EXPECT_EQ(parse_header_u32({}, "x-height").error(), "missing/invalid header x-height");
}

TEST(Headers, F64TakesFractionsExponentsAndSpecialWords) {
  // clang-format off
  std::map<std::string, std::string> h = {{"x-x", "12.5"}, {"x-y", "1e1"}, {"x-w", "-3"},
                                          {"x-h", "INF"},  {"a", "nan"},   {"b", " 1"},
                                          {"c", "0x10"},   {"d", "1e"},    {"e", "."}};
  // clang-format on
  EXPECT_EQ(*parse_header_f64(h, "x-x"), 12.5);
  EXPECT_EQ(*parse_header_f64(h, "x-y"), 10.0);
  EXPECT_EQ(*parse_header_f64(h, "x-w"), -3.0);
  EXPECT_TRUE(std::isinf(*parse_header_f64(h, "x-h")));
  EXPECT_TRUE(std::isnan(*parse_header_f64(h, "a")));
  // A leading space, hex, an exponent without digits, a lone dot and an absent key share one error
  // text, so it does not tell a missing header from a malformed one.
  for (const char* bad : {"b", "c", "d", "e", "missing"})
    EXPECT_EQ(parse_header_f64(h, bad).error(), std::string("missing/invalid header ") + bad);
}

TEST(Headers, F64IsReadTheSameUnderAGermanLocale) {
  // German writes the decimal mark as a comma. A parser that follows the C locale would stop at 12
  // in "12.5" and would accept "12,5".
  test::GermanLocale de;
  ASSERT_TRUE(de.ok()) << "de_DE.UTF-8 is missing (scripts/setup makes it)";
  std::map<std::string, std::string> h = {{"x-x", "12.5"}, {"x-y", "0.25e1"}, {"x-w", "12,5"}, {"x-h", "1e-999"}};
  EXPECT_EQ(*parse_header_f64(h, "x-x"), 12.5);
  EXPECT_EQ(*parse_header_f64(h, "x-y"), 2.5);
  EXPECT_EQ(parse_header_f64(h, "x-w").error(), "missing/invalid header x-w");
  // A value too small for a double reads as zero and is not refused.
  EXPECT_EQ(*parse_header_f64(h, "x-h"), 0.0);
}

TEST(Blend, StraightAlphaOverOpaqueImage) {
  std::vector<std::uint8_t> img = {0, 0, 255, 255, 10, 20, 30, 40, 100, 100, 100, 255, 7, 7, 7, 7};
  std::vector<std::uint8_t> layer = {255, 0, 0, 128,  // half red
                                     1, 2, 3, 0,      // transparent: pixel untouched, alpha too
                                     9, 8, 7, 255,    // opaque: replaced
                                     200, 200, 200, 1};
  blend_annotation_layer(img, layer);
  // Red is (255*128 + 0*127)/255 = 128 and blue is (0*128 + 255*127)/255 = 127.
  EXPECT_EQ(std::vector<std::uint8_t>(img.begin(), img.begin() + 4),
            (std::vector<std::uint8_t>{128, 0, 127, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(img.begin() + 4, img.begin() + 8),
            (std::vector<std::uint8_t>{10, 20, 30, 40}));
  EXPECT_EQ(std::vector<std::uint8_t>(img.begin() + 8, img.begin() + 12),
            (std::vector<std::uint8_t>{9, 8, 7, 255}));
  // 1978/255 is about 7.76 and is cut to 7, so rounding to nearest would fail here. The pixel's
  // alpha of 7 still ends as 255.
  EXPECT_EQ(img[12], (200 * 1 + 7 * 254) / 255);
  EXPECT_EQ(img[15], 255);
  // A shorter layer blends whole pixels only.
  std::vector<std::uint8_t> one = {5, 5, 5, 5};
  blend_annotation_layer(one, std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_EQ(one, (std::vector<std::uint8_t>{5, 5, 5, 5}));
}

TEST(EditorWindow, SizeFollowsTheImageWithinLimits) {
  auto a = editor_window_size(800, 600, 1.0);
  EXPECT_DOUBLE_EQ(a.width, 1000);
  EXPECT_DOUBLE_EQ(a.height, 758);
  // Divided by the scale the image is 2400 by 1600, and both sides are held at the upper limits.
  // In the next case 100/2 gives 50, and both sides are raised to the lower ones.
  auto b = editor_window_size(3000, 2000, 1.25);
  EXPECT_DOUBLE_EQ(b.width, 1600);
  EXPECT_DOUBLE_EQ(b.height, 1000);
  auto c = editor_window_size(100, 100, 2.0);
  EXPECT_DOUBLE_EQ(c.width, 1000);
  EXPECT_DOUBLE_EQ(c.height, 480);
}

TEST(EditorWindow, StampsStrictlyIncrease) {
  std::uint64_t prev = unique_millis();
  for (int i = 0; i < 1000; ++i) {
    std::uint64_t t = unique_millis();
    // Many of these calls fall within the same millisecond, so returning the bare clock value
    // would repeat a stamp and fail.
    ASSERT_GT(t, prev);
    prev = t;
  }
}

}  // namespace
}  // namespace lv::capture
