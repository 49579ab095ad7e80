#include "ocr/recognize.h"

#include <cctype>

#include "core/log.h"
#include "imaging/image.h"
#include "ocr/lines.h"
#include "ocr/log.h"
#include "ocr/prepare.h"

namespace lv::ocr {

namespace {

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

// One bitmap's lines: the first engine's reading with the English fallback.
Result<std::vector<RecognizedLine>> read_bitmap(platform::OcrPlatform& platform, platform::OcrEngine& engine,
                                                const platform::OcrBitmap& bitmap) {
  auto lines = recognize_lines(engine, bitmap);
  if (!lines) return lines;
  english_fallback(platform, engine, bitmap, lines.value());
  return lines;
}

Result<std::vector<RecognizedLine>> read_png(platform::OcrPlatform& platform, platform::OcrEngine& engine,
                                             std::span<const std::uint8_t> png) {
  auto bitmap = platform.load_bitmap(png);
  if (!bitmap) return err(bitmap.error());
  return read_bitmap(platform, engine, *bitmap.value());
}

// A prepared image taller than the engine takes (a long scrolling capture), read in strips
// that overlap by more than a line is tall. Each strip keeps the lines whose middle lies in
// its own band, the strips' bands tiling the image: a line cut at a strip's edge has its
// middle in the neighbour's band, where it is whole, and a line in an overlap is kept once.
Result<std::vector<RecognizedLine>> read_strips(platform::OcrPlatform& platform, platform::OcrEngine& engine,
                                                const GrayImage& g) {
  std::vector<RecognizedLine> all;
  const int band = kStripHeight - kStripOverlap;
  for (int own_top = 0; own_top < g.height; own_top += band) {
    const int own_bottom = std::min(g.height, own_top + band);
    const int top = std::max(0, own_top - kStripOverlap / 2);
    const int bottom = std::min(g.height, own_bottom + kStripOverlap / 2);
    const auto first = g.pixels.begin() + static_cast<std::ptrdiff_t>(top) * g.width;
    const auto last = g.pixels.begin() + static_cast<std::ptrdiff_t>(bottom) * g.width;
    auto png = imaging::encode_png_gray(std::span(&*first, static_cast<std::size_t>(last - first)), g.width,
                                        bottom - top);
    if (!png) return err("png encode: " + png.error());
    auto lines = read_png(platform, engine, *png);
    if (!lines) return lines;
    for (auto& l : lines.value()) {
      const float middle = static_cast<float>(top) + (l.top + l.bottom) / 2;
      if (middle < static_cast<float>(own_top) || middle >= static_cast<float>(own_bottom)) continue;
      l.top += static_cast<float>(top);
      l.bottom += static_cast<float>(top);
      all.push_back(std::move(l));
    }
  }
  return all;
}

}  // namespace

Result<std::string> ocr_recognize_png(platform::OcrPlatform& platform, std::span<const std::uint8_t> bytes) {
  auto engine = platform.profile_engine();
  if (!engine) return err("ocr engine(언어팩 없음?): " + engine.error());
  // The header's size first: an image the engine cannot take is refused before it is
  // decoded at all, and one too large to decode before anything is allocated for it.
  if (auto size = imaging::image_size(bytes)) {
    const auto [w, h] = *size;
    const std::string dims = "(" + std::to_string(w) + "×" + std::to_string(h) + ")";
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > imaging::kMaxPixels)
      return err("decode: image too large " + dims);
    if (w > platform::kOcrMaxSide) return err("recognize: image too large " + dims);
  }
  std::optional<GrayImage> prepared = prepare_ocr_gray(bytes);
  Result<std::vector<RecognizedLine>> lines = std::vector<RecognizedLine>{};
  if (!prepared) {
    // Bytes our codec does not read go to the platform's decoder as received.
    lines = read_png(platform, *engine.value(), bytes);
  } else if (prepared->height > platform::kOcrMaxSide) {
    lines = read_strips(platform, *engine.value(), *prepared);
  } else {
    auto png = imaging::encode_png_gray(prepared->pixels, prepared->width, prepared->height);
    prepared.reset();
    lines = png ? read_png(platform, *engine.value(), *png) : read_png(platform, *engine.value(), bytes);
  }
  if (!lines) return err(lines.error());
  return join_lines(lines.value());
}

Result<std::string> ocr_recognize_png(std::span<const std::uint8_t> bytes) {
  auto p = platform::ocr_platform();
  return ocr_recognize_png(*p, bytes);
}

}  // namespace lv::ocr
