// The real engine (Tesseract with Debian's eng and kor data) on text drawn at test time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <random>

#include <zlib.h>

#include "archive/fixture.h"
#include "ocr/lines.h"
#include "ocr/prepare.h"
#include "ocr/recognize.h"
#include "platform/ocr.h"
#include "render.h"
#include "support/temp_home.h"

namespace lv::ocr {
namespace {

using archive::test::LogCapture;
using test::Look;
using test::render_png;

// Every test starts in the C.UTF-8 locale with no TESSDATA_PREFIX, so the models loaded depend on
// the test alone and not on the shell that runs it. A test for Korean switches the locale before
// its first reading.
class OcrEngineReal : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TESSDATA_PREFIX");
    use_locale("C.UTF-8");
  }
  void TearDown() override { unsetenv("TESSDATA_PREFIX"); }
  // LANG ranks below the three other variables, so they are removed first; a leftover LC_ALL would
  // otherwise still have its say in the choice of models.
  static void use_locale(const char* lang) {
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", lang, 1);
  }
  // A failed recognition is recorded as a test failure and then read as "". A test that expects
  // the empty text therefore still fails when the engine reports an error.
  static std::string read(const std::vector<std::uint8_t>& png) {
    auto r = ocr_recognize_png(png);
    EXPECT_TRUE(r) << r.error();
    return r ? r.value() : "";
  }
};

TEST_F(OcrEngineReal, LargeCleanLatinTextExactly) {
  EXPECT_EQ(read(render_png("The quick brown fox jumps\nover the lazy dog 1234.", Look{"DejaVu Sans 28px"})),
            "The quick brown fox jumps\nover the lazy dog 1234.");
}

TEST_F(OcrEngineReal, RecognitionRunsOnTheCallingThreadAlone) {
  // The engine's parallel loops would leave OpenMP workers behind in this process. Threads are
  // told apart by id: the program's own pool may let an idle worker go meanwhile.
  auto threads = [] {
    std::set<std::string> ids;
    // The kernel keeps one entry per live thread here, named by its thread id.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(e.path().filename());
    return ids;
  };
  // The subject is made first: its PNG goes through the program's worker pool.
  const auto subject = render_png("Threads of one call 42\n스레드 하나", Look{"Noto Sans CJK KR 18px"});
  const auto before = threads();
  // Both locales are read, so that the engine setup of each has its chance to start threads.
  for (const char* lang : {"C.UTF-8", "ko_KR.UTF-8"}) {
    use_locale(lang);
    EXPECT_FALSE(read(subject).empty()) << lang;
  }
  std::vector<std::string> started;
  for (const auto& id : threads())
    if (!before.count(id)) started.push_back(id);
  EXPECT_TRUE(started.empty()) << started.size() << " threads were started and left running";
}

TEST_F(OcrEngineReal, ReleasedEnginesAreLoadedAgainOnTheirNextUse) {
  auto ocr = platform::make_tesseract_ocr();
  auto first = ocr->engine_for("en");
  ASSERT_TRUE(first);
  EXPECT_EQ(ocr->engine_for("en"), first);  // kept for the thread
  // The weak pointer watches the engine without keeping it alive. The test's own reference has to
  // go before the release, or expired() would stay false whatever the platform lets go of.
  std::weak_ptr<platform::OcrEngine> released = first;
  first.reset();
  ocr->release_thread_engines();
  EXPECT_TRUE(released.expired());  // nothing of it stays
  auto again = ocr->engine_for("en");
  ASSERT_TRUE(again);
  auto bitmap = ocr->load_bitmap(render_png("Loaded again", Look{"DejaVu Sans 28px"}));
  ASSERT_TRUE(bitmap) << bitmap.error();
  auto lines = again->recognize(**bitmap);
  ASSERT_TRUE(lines) << lines.error();
  ASSERT_EQ(lines->size(), 1u);
  // Only the 12 characters of "Loaded again" are compared: these are raw lines, which may still
  // end in white space that lines_from_raw would trim.
  EXPECT_EQ((*lines)[0].text.substr(0, 12), "Loaded again");
}

TEST_F(OcrEngineReal, SmallCropIsEnlargedFourTimes) {
  auto img = test::render_text("Save as PDF", Look{"DejaVu Sans 11px", 0.0, 1.0, 4});
  // Text drawn larger than this ends the test here, so that a different font cannot quietly turn
  // it into a test of a bigger image.
  ASSERT_LE(std::max(img.width, img.height), 375);

  EXPECT_EQ(read(*imaging::encode_png(img)), "Save as PDF");
}

TEST_F(OcrEngineReal, LowContrastText) {
  EXPECT_EQ(read(render_png("Settings and privacy", Look{"DejaVu Sans 20px", 0.47, 0.55})), "Settings and privacy");
}

TEST_F(OcrEngineReal, BlankImageIsTheEmptyText) {
  imaging::Image blank(400, 120);
  // The fill covers the alpha bytes too, which makes the image opaque white.
  std::fill(blank.rgba.begin(), blank.rgba.end(), 255);
  EXPECT_EQ(read(*imaging::encode_png(blank)), "");
}

TEST_F(OcrEngineReal, KoreanText) {
  use_locale("ko_KR.UTF-8");
  auto text = read(render_png("안녕하세요 반갑습니다", Look{"Noto Sans CJK KR 16px"}));
  // Only the first word is looked for, so a slip in the second one or in the spacing does not fail
  // the test.
  EXPECT_NE(text.find("안녕하세요"), std::string::npos) << text;
}

TEST_F(OcrEngineReal, MixedTextIsReadByBothModelsAtOnce) {
  use_locale("ko_KR.UTF-8");
  // The capture has to exist before the reading. Had the middle line been replaced from a second,
  // English reading, a message with the number of replaced lines would be in it.
  LogCapture log{kLogTarget};
  auto text = read(render_png("결제 내역 확인\nInvoice total 1234 USD\n감사합니다", Look{"Noto Sans CJK KR 16px"}));
  EXPECT_EQ(text, "결제 내역 확인\nInvoice total 1234 USD\n감사합니다");
  EXPECT_TRUE(log.lines().empty());  // one reading, nothing merged
}

TEST_F(OcrEngineReal, BytesNoDecoderReads) {
  // The fixed seed gives the same 4096 bytes on every run.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> random(4096);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  for (const auto& bytes : {std::vector<std::uint8_t>{}, random}) {
    auto r = ocr_recognize_png(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("decode: ", 0), 0u) << r.error();
    // "decode: " is 8 characters long, so a longer text means that a reason follows the prefix.
    EXPECT_GT(r.error().size(), 8u);
  }
}

TEST_F(OcrEngineReal, EmptyTessdataFolder) {
  lv::test::TempHome home;
  // TearDown removes the variable again, even when an assertion ends the test early.
  setenv("TESSDATA_PREFIX", home.root().c_str(), 1);
  auto r = ocr_recognize_png(render_png("Hello"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("ocr engine(언어팩 없음?): ", 0), 0u) << r.error();
}

// A PNG of only a signature and a header claiming w x h pixels.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h}) {
    // PNG stores numbers with the highest byte first: 16384 becomes 0, 0, 0x40, 0.
    b.push_back(static_cast<std::uint8_t>(v >> 24));
    b.push_back(static_cast<std::uint8_t>(v >> 16));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  }
  // 8 bits per channel, colour type 6 (RGBA), then the standard compression and filter methods and
  // no interlacing.
  for (std::uint8_t v : {8, 6, 0, 0, 0}) b.push_back(v);
  // The checksum covers the chunk's type and data but not its length field: 4 + 13 = 17 bytes from
  // offset 12. It is computed for real so that the size is the reason for the refusal, not a
  // damaged header.
  const uLong crc = crc32(0, b.data() + 12, 17);
  for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(crc >> shift));
  return b;
}

// As RGBA this image would take 40 GB. No pixel data follows the header, so the size in the
// message can only come from there.
TEST_F(OcrEngineReal, HugeHeaderIsRefusedBeforeAllocating) {
  auto r = ocr_recognize_png(png_header(100000, 100000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "decode: image too large (100000×100000)");
}

TEST_F(OcrEngineReal, TallImageIsReadInOverlappingStrips) {
  // A long scrolling capture: a line every 100 px, so that lines fall across every strip's
  // edge; each is read once, in order.
  imaging::Image tall(400, 10400);
  std::fill(tall.rgba.begin(), tall.rgba.end(), 255);
  std::string expected;
  // The rows are numbered so that a line lost, doubled or out of order at a strip's edge changes
  // the text. The last one is drawn at 103 * 100 + 30 = 10330, still inside the image.
  for (int i = 0; i < 104; ++i) {
    char row[64];
    std::snprintf(row, sizeof row, "Row %03d of the long page", i + 1);
    imaging::composite_over(tall, test::render_text(row, Look{"DejaVu Sans 26px", 0.0, 1.0, 6}), 10, i * 100 + 30);
    // The line feed goes before each row but the first, which matches join_lines: none at the end.
    expected += (i ? "\n" : "") + std::string(row);
  }
  EXPECT_EQ(read(*imaging::encode_png(tall)), expected);
}

// This size passes the decoder's limit and fails at the engine's, hence the other prefix. Decoding
// a bare header would have failed with "decode: ", so the check must come before it.
TEST_F(OcrEngineReal, ImageWiderThanTheEngineTakesIsRefusedFromItsHeader) {
  auto r = ocr_recognize_png(png_header(16384, 16384));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recognize: image too large (16384×16384)");
}

}  // namespace
}  // namespace lv::ocr
