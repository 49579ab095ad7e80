// A program whose lumivane-ocr.so does not load (a test program of its own: the module is
// loaded once per process): every recognition reports the loader's error as its failure.
#include <gtest/gtest.h>

#include "imaging/image.h"
#include "ocr/recognize.h"
#include "platform/linux/module_loader.h"
#include "platform/ocr.h"
#include "support/temp_home.h"

namespace lv::ocr {
namespace {

class OcrUnavailable : public testing::Test {
 protected:
  void SetUp() override { platform::set_module_dir_for_test(home_.root() / "no-modules"); }
  void TearDown() override { platform::set_module_dir_for_test({}); }
  test::TempHome home_;
};

TEST_F(OcrUnavailable, RecognitionFailsWithTheLoadersText) {
  imaging::Image img(40, 20);
  auto png = imaging::encode_png(img);
  ASSERT_TRUE(png);
  auto engines = platform::make_tesseract_ocr();
  for (int i = 0; i < 2; ++i) {  // the same answer again, without a second attempt's other text
    auto r = ocr_recognize_png(*engines, *png);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("ocr engine(언어팩 없음?): text recognition unavailable: cannot load lumivane-ocr.so: ", 0), 0u)
        << r.error();
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  }
}

TEST_F(OcrUnavailable, ThePlatformAnswersEveryQuestionWithoutAnEngine) {
  auto p = platform::make_tesseract_ocr();
  ASSERT_TRUE(p);
  auto tags = p->language_tags();
  ASSERT_FALSE(tags.ok());
  EXPECT_NE(tags.error().find("cannot load lumivane-ocr.so"), std::string::npos) << tags.error();
  EXPECT_EQ(p->engine_for("en"), nullptr);
  const std::uint8_t bytes[] = {1, 2, 3};
  auto bitmap = p->load_bitmap(bytes);
  ASSERT_FALSE(bitmap.ok());
  EXPECT_EQ(bitmap.error().rfind("decode: text recognition unavailable: ", 0), 0u) << bitmap.error();
  p->release_thread_engines();  // nothing to let go of
}

}  // namespace
}  // namespace lv::ocr
