#include "ocr/recognize.h"

#include <cctype>

#include "core/log.h"
#include "ocr/lines.h"
#include "ocr/prepare.h"

namespace lv::ocr {

namespace {

auto& L() { return log::target(kLogTarget); }

bool english_tag(std::string tag) {
  for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tag.rfind("en", 0) == 0;
}

Result<std::vector<RecognizedLine>> recognize_lines(platform::OcrEngine& engine,
                                                    const platform::OcrBitmap& bitmap) {
  auto raw = engine.recognize(bitmap);
  if (!raw) return err("recognize: " + raw.error());
  return lines_from_raw(raw.value());
}

// Lets an English reading replace the Latin lines of the first reading.
void english_fallback(platform::OcrPlatform& platform, const platform::OcrEngine& first_engine,
                      const platform::OcrBitmap& bitmap, std::vector<RecognizedLine>& lines) {
  // An engine that reads English already has read the Latin lines as well as an English
  // one would; merged with its own reading, lines side by side in one band of rows took
  // each other's texts.
  if (first_engine.reads_english()) return;
  bool any_latin = false;
  for (const auto& l : lines) any_latin = any_latin || is_latin_line(l.text);
  if (!any_latin) return;
  auto tags = platform.language_tags();
  if (!tags) return;
  const std::string* tag = nullptr;
  for (const auto& t : tags.value())
    if (english_tag(t)) {
      tag = &t;
      break;
    }
  if (!tag) return;
  auto engine = platform.engine_for(*tag);
  if (!engine) return;
  auto english = recognize_lines(*engine, bitmap);
  if (!english) {
    L().warn("[ocr] 영어 재인식 실패(1차 결과 유지): {}", english.error());
    return;
  }
  const std::size_t replaced = merge_english_lines(lines, english.value());
  if (replaced > 0) L().info("[ocr] 영어 재인식 폴백 — {}줄 교체", replaced);
}

}  // namespace

Result<std::string> ocr_recognize_png(platform::OcrPlatform& platform, std::span<const std::uint8_t> bytes) {
  auto engine = platform.profile_engine();
  if (!engine) return err("ocr engine(언어팩 없음?): " + engine.error());
  std::vector<std::uint8_t> prepared = prepare_ocr_png(bytes);
  auto bitmap = platform.load_bitmap(prepared);
  if (!bitmap) return err(bitmap.error());
  prepared.clear();
  prepared.shrink_to_fit();
  auto lines = recognize_lines(*engine.value(), *bitmap.value());
  if (!lines) return err(lines.error());
  english_fallback(platform, *engine.value(), *bitmap.value(), lines.value());
  return join_lines(lines.value());
}

Result<std::string> ocr_recognize_png(std::span<const std::uint8_t> bytes) {
  auto p = platform::ocr_platform();
  return ocr_recognize_png(*p, bytes);
}

}  // namespace lv::ocr
