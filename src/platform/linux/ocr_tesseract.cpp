// Text recognition over Tesseract 5 (LSTM only, one block of text) with images
// decoded by Leptonica. Engines stay loaded per thread and language: loading a model costs
// far more than reading one screen crop.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/background.h"
#include "imaging/image.h"
#include "platform/linux/ocr_module.h"
#include "platform/ocr.h"
#include "platform/ocr_languages.h"

// The OpenMP runtime Tesseract runs its parallel loops on.
extern "C" void omp_set_max_active_levels(int levels);

namespace lv::platform {

namespace {

// Text recognition runs one thread per call: OpenMP teams inside each engine only contend
// with each other and with the program's own threads (their spinning workers can starve a
// recognition on a busy machine). With no active parallel level, the engine's loops run on
// the thread that calls it; the setting belongs to that thread alone.
void run_engine_on_this_thread() { omp_set_max_active_levels(0); }

namespace fs = std::filesystem;

constexpr const char* kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";
constexpr int kMaxSide = kOcrMaxSide;

// Leptonica reports through a global handler: keep the calling thread's last message for
// the error text instead of printing it.
thread_local std::string t_lept_message;
void lept_handler(const char* msg) {
  std::string m = msg ? msg : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
  t_lept_message = std::move(m);
}
void install_lept_handler() {
  static std::once_flag once;
  std::call_once(once, [] { leptSetStderrHandler(lept_handler); });
}
std::string take_lept_message(const char* fallback) {
  std::string m = t_lept_message.empty() ? fallback : t_lept_message;
  t_lept_message.clear();
  return m;
}

fs::path tessdata_dir() {
  const char* p = std::getenv("TESSDATA_PREFIX");
  if (p && *p) return p;
  return kDebianTessdata;
}

class LeptBitmap : public OcrBitmap {
 public:
  explicit LeptBitmap(PIX* p) : pix_(p) {}
  ~LeptBitmap() override { pixDestroy(&pix_); }
  LeptBitmap(const LeptBitmap&) = delete;
  LeptBitmap& operator=(const LeptBitmap&) = delete;
  int width() const override { return static_cast<int>(pixGetWidth(pix_)); }
  int height() const override { return static_cast<int>(pixGetHeight(pix_)); }
  PIX* pix() const { return pix_; }

 private:
  PIX* pix_;
};

class TesseractEngine : public OcrEngine {
 public:
  TesseractEngine(std::string model, std::string tag) : model_(std::move(model)), tag_(std::move(tag)) {}
  ~TesseractEngine() override { api_.End(); }

  // Tesseract's own failure text when the model does not load.
  std::optional<std::string> init(const fs::path& dir) {
    run_engine_on_this_thread();
    if (api_.Init(dir.string().c_str(), model_.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
      return "Failed loading language '" + model_ + "' from " + dir.string();
    // One block of text: the automatic layout analysis takes the even gaps of a monospace
    // font for column gutters and reads an editor's lines word column by word column.
    api_.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    // Tesseract's notes ("Estimating resolution as …") would go to standard error.
    api_.SetVariable("debug_file", "/dev/null");
    return std::nullopt;
  }

  std::string language_tag() const override { return tag_; }
  bool reads_english() const override {
    return model_ == "eng" || model_.rfind("eng+", 0) == 0 || model_.find("+eng") != std::string::npos;
  }

  Result<std::vector<OcrRawLine>> recognize(const OcrBitmap& bitmap) override {
    const auto& b = static_cast<const LeptBitmap&>(bitmap);
    int w = b.width(), h = b.height();
    if (w > kMaxSide || h > kMaxSide)
      return err("image too large (" + std::to_string(w) + "×" + std::to_string(h) + ")");
    run_engine_on_this_thread();
    api_.SetImage(b.pix());
    // Between words a background recognition waits while a capture is on its road.
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = [](void*, int) {
      background::yield_to_capture();
      return false;
    };
    if (api_.Recognize(&monitor) != 0) {
      api_.Clear();
      return err("Tesseract could not recognise the image");
    }
    std::vector<OcrRawLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
      do {
        char* text = it->GetUTF8Text(tesseract::RIL_TEXTLINE);
        OcrRawLine line;
        if (text) line.text = text;
        delete[] text;
        do {
          int l = 0, t = 0, r = 0, bt = 0;
          if (it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &bt))
            line.words.push_back({static_cast<float>(l), static_cast<float>(t),
                                  static_cast<float>(r - l), static_cast<float>(bt - t)});
        } while (!it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) &&
                 it->Next(tesseract::RIL_WORD));
        lines.push_back(std::move(line));
      } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    it.reset();
    api_.Clear();
    return lines;
  }

 private:
  tesseract::TessBaseAPI api_;
  std::string model_, tag_;
};

// The models of one folder: file names without ".traineddata", in name order; the
// orientation and equation models are no recognition languages.
std::vector<std::string> installed_models(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".traineddata") continue;
    std::string m = it->path().stem().string();
    if (m == "osd" || m == "equ") continue;
    out.push_back(m);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class TesseractOcr : public OcrPlatform {
 public:
  TesseractOcr() { install_lept_handler(); }

  Result<std::shared_ptr<OcrEngine>> profile_engine() override {
    fs::path dir = tessdata_dir();
    auto models = installed_models(dir);
    auto wanted = profile_models(profile_locale_values());
    for (const auto& m : wanted) {
      if (std::find(models.begin(), models.end(), m) == models.end()) continue;
      // Tesseract's own reading of several languages at once: screen text in Korean (or any
      // other language) mixes in English, and one reading by both models reads each line in
      // its own script, where the English fallback's second reading could only replace lines
      // the first reading had left free of the profile's script.
      if (m != "eng" && std::find(models.begin(), models.end(), "eng") != models.end())
        return engine_of(dir, m + "+eng");
      return engine_of(dir, m);
    }
    std::string names;
    for (const auto& m : wanted) names += (names.empty() ? "" : ", ") + m;
    return err("no recognition data for " + names + " in " + dir.string());
  }

  Result<std::vector<std::string>> language_tags() override {
    std::vector<std::string> tags;
    for (const auto& m : installed_models(tessdata_dir())) tags.push_back(model_tag(m));
    return tags;
  }

  std::shared_ptr<OcrEngine> engine_for(const std::string& tag) override {
    fs::path dir = tessdata_dir();
    for (const auto& m : installed_models(dir)) {
      if (model_tag(m) != tag) continue;
      auto r = engine_of(dir, m);
      return r.ok() ? r.value() : nullptr;
    }
    return nullptr;
  }

  Result<std::shared_ptr<OcrBitmap>> load_bitmap(std::span<const std::uint8_t> bytes) override {
    // The header first: the size is checked before anything is allocated for the pixels.
    // Our codec reads PNG and JPEG headers itself; Leptonica those of its other formats.
    static const l_uint8 kNothing = 0;
    const l_uint8* data = bytes.empty() ? &kNothing : bytes.data();
    t_lept_message.clear();
    std::uint64_t w = 0, h = 0;
    if (auto size = imaging::image_size(bytes)) {
      w = static_cast<std::uint64_t>(size->first);
      h = static_cast<std::uint64_t>(size->second);
    } else {
      l_int32 format = 0, lw = 0, lh = 0, bps = 0, spp = 0, cmap = 0;
      if (pixReadHeaderMem(data, bytes.size(), &format, &lw, &lh, &bps, &spp, &cmap) != 0)
        return err("decode: " + take_lept_message("unknown image format"));
      w = static_cast<std::uint64_t>(std::max(lw, 0));
      h = static_cast<std::uint64_t>(std::max(lh, 0));
    }
    if (w == 0 || h == 0 || w * h > imaging::kMaxPixels)
      return err("decode: image too large (" + std::to_string(w) + "×" + std::to_string(h) + ")");
    PIX* pix = pixReadMem(data, bytes.size());
    if (!pix) return err("decode: " + take_lept_message("cannot decode the image"));
    return std::shared_ptr<OcrBitmap>(std::make_shared<LeptBitmap>(pix));
  }

  void release_thread_engines() override { loaded().clear(); }

 private:
  // One engine per thread, folder and model, loaded on first use.
  static std::map<std::string, std::shared_ptr<TesseractEngine>>& loaded() {
    thread_local std::map<std::string, std::shared_ptr<TesseractEngine>> engines;
    return engines;
  }
  static Result<std::shared_ptr<OcrEngine>> engine_of(const fs::path& dir, const std::string& model) {
    auto& engines = loaded();
    std::string key = dir.string() + "\n" + model;
    if (auto it = engines.find(key); it != engines.end()) return std::shared_ptr<OcrEngine>(it->second);
    // A combined model ("kor+eng") carries the tag of its first language.
    auto e = std::make_shared<TesseractEngine>(model, model_tag(model.substr(0, model.find('+'))));
    if (auto failure = e->init(dir)) return err(*failure);
    engines.emplace(key, e);
    return std::shared_ptr<OcrEngine>(e);
  }
};

}  // namespace

std::shared_ptr<OcrPlatform> make_tesseract_platform() { return std::make_shared<TesseractOcr>(); }

}  // namespace lv::platform

// The entry of lumivane-ocr.so.
extern "C" __attribute__((visibility("default"))) const void* lumivane_ocr_module(const lv::platform::ModuleHost* host) {
  static constexpr lv::platform::OcrModule kTable{lv::platform::make_tesseract_platform};
  return lv::platform::adopt_module_host(host) ? &kTable : nullptr;
}
