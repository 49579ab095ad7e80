// The recognition routine's stages over the scripted platform.
#include <gtest/gtest.h>

#include "archive/fixture.h"
#include "imaging/image.h"
#include "ocr/lines.h"
#include "ocr/recognize.h"
#include "platform/fake/fake_ocr.h"
#include "platform/ocr.h"

namespace lv::ocr {
namespace {

using archive::test::LogCapture;
using archive::test::png_of;
using platform::OcrRawLine;
using platform::fake::FakeOcr;

OcrRawLine raw(std::string t, float top, float bottom) { return {std::move(t), {{0, top, 40, bottom - top}}}; }

class OcrRecognize : public ::testing::Test {
 protected:
  FakeOcr ocr;
  LogCapture log{kLogTarget};
  std::vector<std::uint8_t> png = png_of(200, 100);
};

TEST_F(OcrRecognize, NoEngineFailsBeforeDecoding) {
  ocr.profile.reset();
  auto r = ocr_recognize_png(ocr, png);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ocr engine(언어팩 없음?): no language");
  EXPECT_TRUE(ocr.decoded.empty());
}

TEST_F(OcrRecognize, PreparedImageOrTheBytesAsReceivedReachTheDecoder) {
  ocr.scripts["ko"].lines = {raw("안녕", 0, 10)};
  ASSERT_TRUE(ocr_recognize_png(ocr, png));
  ASSERT_EQ(ocr.decoded.size(), 1u);
  // Gray, and as large as it was: a plain area has no text to enlarge.
  EXPECT_EQ(imaging::png_size(ocr.decoded[0]), std::make_pair(200, 100));
  EXPECT_EQ(ocr.decoded[0][25], 0);
  std::vector<std::uint8_t> junk = {1, 2, 3};
  auto r = ocr_recognize_png(ocr, junk);
  EXPECT_EQ(r.error(), "decode: not a PNG");
  EXPECT_EQ(ocr.decoded.back(), junk);
}

TEST_F(OcrRecognize, EnglishReadingReplacesLatinLines) {
  ocr.scripts["ko"].lines = {raw("합계 금액", 0, 20), raw(" Hel1o ", 10, 30), raw("   ", 40, 50)};
  ocr.scripts["en"].lines = {raw("Hello", 12, 30)};
  auto r = ocr_recognize_png(ocr, png);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), "합계 금액\nHello");
  EXPECT_EQ(ocr.recognized, (std::vector<std::string>{"ko", "en"}));
  EXPECT_TRUE(log.has("info|[ocr] 영어 재인식 폴백 — 1줄 교체"));
}

TEST_F(OcrRecognize, EnglishTagIsFoundWhateverItsCase) {
  ocr.tags = {"ko", "EN-GB"};
  ocr.scripts["ko"].lines = {raw("Hel1o", 10, 30)};
  ocr.scripts["EN-GB"].lines = {raw("Hello", 10, 30)};
  EXPECT_EQ(ocr_recognize_png(ocr, png).value(), "Hello");
}

TEST_F(OcrRecognize, WithoutEnglishOrLatinLinesTheFirstReadingStands) {
  ocr.tags = {"ko"};
  ocr.scripts["ko"].lines = {raw("Hel1o", 10, 30)};
  EXPECT_EQ(ocr_recognize_png(ocr, png).value(), "Hel1o");
  ocr.tags = {"ko", "en"};
  ocr.scripts["ko"].lines = {raw("안녕", 10, 30)};
  ocr.recognized.clear();
  EXPECT_EQ(ocr_recognize_png(ocr, png).value(), "안녕");
  EXPECT_EQ(ocr.recognized, (std::vector<std::string>{"ko"}));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(OcrRecognize, FailedEnglishReadingIsLoggedAndTheFirstStands) {
  ocr.scripts["ko"].lines = {raw("Hel1o", 10, 30)};
  ocr.scripts["en"].error = "boom";
  EXPECT_EQ(ocr_recognize_png(ocr, png).value(), "Hel1o");
  EXPECT_TRUE(log.has("warning|[ocr] 영어 재인식 실패(1차 결과 유지): recognize: boom"));
}

TEST_F(OcrRecognize, FailedFirstReadingIsTheError) {
  ocr.scripts["ko"].error = "boom";
  EXPECT_EQ(ocr_recognize_png(ocr, png).error(), "recognize: boom");
}

TEST_F(OcrRecognize, EngineReadingEnglishIsNotReadAgain) {
  // Pieces of one row of text side by side share their extent: merged with its own reading,
  // each piece took the text of the last one.
  for (const char* profile : {"en", "ko+en"}) {
    ocr.profile = profile;
    ocr.recognized.clear();
    ocr.scripts[profile].lines = {raw("Line", 10, 30), raw("001: The quick", 10, 30), raw("fox", 10, 30)};
    EXPECT_EQ(ocr_recognize_png(ocr, png).value(), "Line\n001: The quick\nfox") << profile;
    EXPECT_EQ(ocr.recognized, (std::vector<std::string>{profile}));
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(OcrRecognize, TallImageGoesToTheEngineInOverlappingStrips) {
  // The same line in every strip, its middle 3720 rows below the strip's top.
  ocr.scripts["ko"].lines = {raw("안녕", 3700, 3740)};
  auto r = ocr_recognize_png(ocr, png_of(100, 25000));
  ASSERT_TRUE(r) << r.error();
  // Own bands of 3600 rows, each strip 200 rows beyond them: 0-3800, 3400-7400, ...,
  // 21400-25000. The first strip's line lies in the second's band and the last's below the
  // image; the five between keep theirs.
  ASSERT_EQ(ocr.decoded.size(), 7u);
  for (const auto& png : ocr.decoded) EXPECT_LE(imaging::png_size(png)->second, platform::kOcrMaxSide);
  EXPECT_EQ(imaging::png_size(ocr.decoded[0]), std::make_pair(100, 3800));
  EXPECT_EQ(imaging::png_size(ocr.decoded[1]), std::make_pair(100, 4000));
  EXPECT_EQ(imaging::png_size(ocr.decoded[6]), std::make_pair(100, 3600));
  EXPECT_EQ(r.value(), "안녕\n안녕\n안녕\n안녕\n안녕");
}

TEST_F(OcrRecognize, SizeLimitsComeFromTheHeaderBeforeAnyDecoding) {
  // 16384 x 16384: decodable in size, wider than the engine takes.
  auto wide = png_of(1, 1);
  for (int i : {16, 20}) {
    wide[static_cast<std::size_t>(i)] = 0;
    wide[static_cast<std::size_t>(i) + 1] = 0;
    wide[static_cast<std::size_t>(i) + 2] = 0x40;
    wide[static_cast<std::size_t>(i) + 3] = 0;
  }
  EXPECT_EQ(ocr_recognize_png(ocr, wide).error(), "recognize: image too large (16384×16384)");
  EXPECT_TRUE(ocr.decoded.empty());
}

TEST_F(OcrRecognize, NothingFoundIsTheEmptyText) {
  auto r = ocr_recognize_png(ocr, png);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value(), "");
}

}  // namespace
}  // namespace lv::ocr
