#pragma once
// Text recognition of the platform: engines by language, the bitmap decoder and the raw
// lines an engine reads. The Linux implementation runs Tesseract over Leptonica images;
// tests use fake::FakeOcr with scripted lines.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace lv::platform {

// The longest side an engine is given: Tesseract's own limits lie beyond what it reads well,
// and a larger page costs minutes. Taller images are read in strips.
inline constexpr int kOcrMaxSide = 10000;

// A word's rectangle in pixels of the recognised bitmap.
struct OcrWordBox {
  float x = 0, y = 0, width = 0, height = 0;
};

// One line as the engine reads it: its text untrimmed, its words' rectangles.
struct OcrRawLine {
  std::string text;
  std::vector<OcrWordBox> words;
};

// A decoded image, owned by the implementation.
class OcrBitmap {
 public:
  virtual ~OcrBitmap() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

// One loaded recognition language. An engine is used by one thread at a time.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The engine's own language tag ("en", "ko"): that of its first language.
  virtual std::string language_tag() const = 0;
  // Whether English is one of the languages it reads (the English fallback then has nothing
  // to add: a second reading by the same model would only give the same lines again).
  virtual bool reads_english() const = 0;
  // The error text is the detail after "recognize: ".
  virtual Result<std::vector<OcrRawLine>> recognize(const OcrBitmap& bitmap) = 0;
};

class OcrPlatform {
 public:
  virtual ~OcrPlatform() = default;
  // The engine of the first of the user's profile languages that has recognition data
  // installed, reading English besides when that is installed too. The error is the detail
  // after "ocr engine(언어팩 없음?): ".
  virtual Result<std::shared_ptr<OcrEngine>> profile_engine() = 0;
  // Tags of the installed recognition languages, in the platform's order.
  virtual Result<std::vector<std::string>> language_tags() = 0;
  // The engine of one installed language; null when it cannot be made.
  virtual std::shared_ptr<OcrEngine> engine_for(const std::string& tag) = 0;
  // Decodes encoded image bytes; the error text is the whole answer ("decode: ...").
  virtual Result<std::shared_ptr<OcrBitmap>> load_bitmap(std::span<const std::uint8_t> bytes) = 0;
  // Lets go of the engines this thread has loaded (an engine still held elsewhere stays until
  // it is let go of there too); the next use on the thread loads them again.
  virtual void release_thread_engines() {}
};

// The Tesseract platform: data from TESSDATA_PREFIX, else Debian's tessdata folder. It lives
// in lumivane-ocr.so, loaded by the first call; when the module does not load, a platform
// whose every question answers "text recognition unavailable: cannot load lumivane-ocr.so: …".
std::shared_ptr<OcrPlatform> make_tesseract_ocr();

}  // namespace lv::platform
