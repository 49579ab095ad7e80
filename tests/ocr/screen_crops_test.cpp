// The real engine on real screen crops with their known text: mousepad, gnome-text-editor
// (GTK 4, light and dark) and featherpad (Qt 5) editors, xterm in black on white and white on
// black with its cursor block (or hollow cursor) under the text, a GTK dialog, a chromium
// page, the program's own Korean interface and cards mixing Korean and English. Under each
// profile the program's character error rate must not exceed that of the `tesseract`
// command on the same file (English models for an English profile, Korean and English for a
// Korean one). Under an English profile neither reads Hangul: there the English lines of a
// mixed card are what is compared, and the Korean interface is left out. The crops were
// grabbed once from the real programs (screen_crops/README.md).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cer.h"
#include "ocr/lines.h"
#include "ocr/recognize.h"
#include "platform/ocr.h"

namespace lv::ocr {
namespace {

namespace fs = std::filesystem;

// The program's own engines, loaded once as a run does.
platform::OcrPlatform& crop_engines() {
  static const std::shared_ptr<platform::OcrPlatform> p = platform::make_tesseract_ocr();
  return *p;
}

struct Row {
  const char* crop;
  const char* locale;
};

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  out.push_back(text.substr(start));
  return out;
}

// The error of the known text's Latin lines alone: each against the line of the reading
// closest to it, averaged.
double latin_line_error_rate(const std::string& text, const std::string& truth) {
  const auto read = split_lines(text);
  double sum = 0;
  int n = 0;
  for (const auto& line : split_lines(truth)) {
    if (!is_latin_line(line)) continue;
    double best = 1;
    for (const auto& r : read) best = std::min(best, test::char_error_rate(r, line));
    sum += best;
    ++n;
  }
  return n ? sum / n : 0;
}

bool has_hangul(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = utf8::next_code_point(text, i);
    if (c >= 0xAC00 && c <= 0xD7A3) return true;
  }
  return false;
}

class ScreenCrop : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    unsetenv("TESSDATA_PREFIX");
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", GetParam().locale, 1);
  }
};

TEST_P(ScreenCrop, ReadsAtLeastAsWellAsTheTesseractCommand) {
  const fs::path dir = LV_OCR_SCREEN_CROPS;
  const fs::path png = dir / (std::string(GetParam().crop) + ".png");
  const std::string truth = read_file(dir / (std::string(GetParam().crop) + ".txt"));
  ASSERT_FALSE(truth.empty()) << png;
  const std::string bytes = read_file(png);
  auto ours = ocr_recognize_png(crop_engines(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(ours) << ours.error();
  const bool korean = std::string(GetParam().locale).rfind("ko", 0) == 0;
  // The command may read nothing at all (white on black in xterm's bitmap font): it has to be
  // there, not to find text.
  ASSERT_EQ(std::system("tesseract --version >/dev/null 2>&1"), 0) << "no tesseract command (apt-get install tesseract-ocr)";
  const std::string theirs = test::tesseract_command_text(png, korean ? "kor+eng" : "eng");
  const bool latin_only = !korean && has_hangul(truth);
  auto rate = latin_only ? latin_line_error_rate : test::char_error_rate;
  const double cer_ours = rate(ours.value(), truth);
  const double cer_theirs = rate(theirs, truth);
  RecordProperty("cer_program", std::to_string(cer_ours));
  RecordProperty("cer_command", std::to_string(cer_theirs));
  std::printf("%-22s %-12s program %.3f  command %.3f\n", GetParam().crop, GetParam().locale, cer_ours, cer_theirs);
  EXPECT_LE(cer_ours, cer_theirs) << "--- program\n"
                                  << ours.value() << "\n--- command\n"
                                  << theirs;
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const char* crop : {"mousepad", "xterm_default", "xterm_mono", "gtk_dialog", "chromium_page", "korean_ui",
                           "card_mixed", "card_invoice", "xterm_dark", "xterm_dark_large", "xterm_dark_fixed",
                           "xterm_light", "xterm_unfocused", "gnome_text_editor", "gnome_text_editor_dark",
                           "featherpad", "featherpad_zoomed"})
    for (const char* locale : {"en_US.UTF-8", "C", "ko_KR.UTF-8"})
      if (std::string(crop) != "korean_ui" || locale[0] == 'k') out.push_back({crop, locale});
  return out;
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string l = info.param.locale;
  std::string name = std::string(info.param.crop) + "_" + (l == "C" ? "C" : l.substr(0, 2));
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, ScreenCrop, ::testing::ValuesIn(rows()), row_name);

}  // namespace
}  // namespace lv::ocr
