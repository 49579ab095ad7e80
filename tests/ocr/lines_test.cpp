/*
 * Checks the steps between an engine's raw lines and the final text on hand-made data, with no
 * engine loaded, and the choice of language models from locale variables. In the order of the
 * data, raw lines are trimmed and given a vertical extent, Latin lines are replaced from an
 * English reading by that extent, and the texts are joined. The tests share no state, and the
 * tables name or print the case that fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ocr/lines.h"
#include "platform/ocr_languages.h"

namespace lv::ocr {
namespace {

using platform::OcrRawLine;
using platform::OcrWordBox;

RecognizedLine line(std::string t, float top, float bottom) { return {std::move(t), top, bottom}; }

// In these cases a line is Latin when it has an ASCII letter or digit and no Hangul, single jamo
// included. Other scripts do not count against it: "東京 7" is Latin by its 7.
TEST(OcrLines, LatinLineTable) {
  struct Case {
    const char* text;
    bool latin;
  } cases[] = {
      {"Hello 123", true},
      {"Total: 5", true},
      {"합계 5", false},
      {"안녕 hello", false},
      {"—", false},
      {"東京 7", true},
      {"ᄀ A", false},
      {"ㄱ A", false},
      {"", false},
      {"...", false},
      {"z", true},
      {"9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_latin_line(c.text), c.latin) << c.text;
}

TEST(OcrLines, RawLinesAreTrimmedAndTakeTheirWordsExtent) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A box is x, y, width, height. The first line's words span 12 to 20 and 10 to 25, so the line
  // takes the smallest top and the largest bottom, 10 and 25.
  std::vector<OcrRawLine> raw = {
      {"  Hello world \n", {{0, 12, 10, 8}, {20, 10, 10, 15}}},
      {" \u3000\n", {{0, 40, 10, 10}}},  // nothing left: dropped
      {"no words", {}},
      {"nan edge", {{0, nan, 5, 5}, {0, 50, 5, 10}}},
  };
  auto lines = lines_from_raw(raw);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "Hello world");
  EXPECT_EQ(lines[0].top, 10);
  EXPECT_EQ(lines[0].bottom, 25);
  EXPECT_EQ(lines[1].text, "no words");
  // A line without words keeps its text but has no height, so the merge finds no overlap for it
  // and leaves it alone.
  EXPECT_EQ(lines[1].top, 0);
  EXPECT_EQ(lines[1].bottom, 0);
  // The box with the NaN top is passed over; the other one alone gives 50 to 60.
  EXPECT_EQ(lines[2].top, 50);
  EXPECT_EQ(lines[2].bottom, 60);
}

TEST(OcrLines, MergeTable) {
  struct Case {
    const char* name;
    std::vector<RecognizedLine> first;
    std::vector<RecognizedLine> english;
    std::vector<std::string> expected;
    // Counts the lines overwritten, not the English lines used: one "AB" over two lines gives 2.
    std::size_t replaced;
  } cases[] = {
      {"overlap 18 reaches 6", {line("Hel1o", 10, 30)}, {line("Hello", 12, 30)}, {"Hello"}, 1},
      {"exactly 6 replaces", {line("Hel1o", 10, 30)}, {line("Hello", 24, 40)}, {"Hello"}, 1},
      {"5.9 does not", {line("Hel1o", 10, 30)}, {line("Hello", 24.1f, 40)}, {"Hel1o"}, 0},
      {"no word boxes", {line("Hel1o", 0, 0)}, {line("Hello", 0, 30)}, {"Hel1o"}, 0},
      {"Hangul never replaced", {line("안녕 5", 10, 30)}, {line("Hello", 0, 40)}, {"안녕 5"}, 0},
      // clang-format off
      {"tie goes to the later line", {line("Hel1o", 10, 30)},
       {line("First", 10, 30), line("Second", 10, 30)}, {"Second"}, 1},
      {"blank english lines are no candidates", {line("Hel1o", 10, 30)},
       {line("Hello", 10, 30), line(" ", 10, 30)}, {"Hello"}, 1},
      // clang-format on
      {"no english lines", {line("Hel1o", 10, 30)}, {}, {"Hel1o"}, 0},
      // clang-format off
      {"one english line replaces several", {line("a1", 10, 30), line("b2", 12, 28)},
       {line("AB", 0, 40)}, {"AB", "AB"}, 2},
      {"best of several", {line("Tota1", 50, 70), line("합계", 10, 30)},
       {line("Head", 10, 30), line("Total", 52, 70)}, {"Total", "합계"}, 1},
      // clang-format on
  };
  for (auto& c : cases) {
    // The merge writes into its first argument, so it works on a copy.
    auto lines = c.first;
    EXPECT_EQ(merge_english_lines(lines, c.english), c.replaced) << c.name;
    std::vector<std::string> texts;
    for (auto& l : lines) texts.push_back(l.text);
    EXPECT_EQ(texts, c.expected) << c.name;
  }
}

TEST(OcrLines, JoinUsesSingleLineFeeds) {
  EXPECT_EQ(join_lines({}), "");
  EXPECT_EQ(join_lines({line("a", 0, 0)}), "a");
  EXPECT_EQ(join_lines({line("a b", 0, 0), line("안녕", 0, 0), line("c", 0, 0)}), "a b\n안녕\nc");
}

// The variables add up instead of hiding one another: each is taken in order and a repeated model
// is dropped, so en_GB before two ko_KR gives eng, kor. C, POSIX or nothing set means eng. The
// region matters for zh_TW.
TEST(OcrLanguages, ProfileModelsTable) {
  struct Case {
    std::vector<std::string> env;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
    std::vector<std::string> models;
  } cases[] = {
      {{"", "", "", "ko_KR.UTF-8"}, {"kor"}},
      {{"", "", "", ""}, {"eng"}},
      {{"", "", "", "C"}, {"eng"}},
      {{"", "POSIX", "", ""}, {"eng"}},
      {{"", "", "", "C.UTF-8"}, {"eng"}},
      {{"ko:en", "", "", "de_DE.UTF-8"}, {"kor", "eng", "deu"}},
      {{"", "en_GB.UTF-8", "ko_KR.UTF-8", "ko_KR.UTF-8"}, {"eng", "kor"}},
      {{"", "", "ko_KR@euro", ""}, {"kor"}},
      {{"", "", "", "zh_TW.UTF-8"}, {"chi_tra"}},
  };
  for (auto& c : cases) EXPECT_EQ(platform::profile_models(c.env), c.models) << c.env[0] << c.env[3];
}

// A model without a short tag of its own keeps its name.
TEST(OcrLanguages, ModelTags) {
  EXPECT_EQ(platform::model_tag("eng"), "en");
  EXPECT_EQ(platform::model_tag("kor"), "ko");
  EXPECT_EQ(platform::model_tag("script/Hangul"), "script/Hangul");
}

}  // namespace
}  // namespace lv::ocr
