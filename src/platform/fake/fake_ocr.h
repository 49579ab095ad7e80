#pragma once
// A scripted recognition platform for tests: engines by tag answer fixed raw lines (or an
// error), the bitmap decoder reads PNG sizes from the header and keeps the bytes it got.
#include <map>
#include <mutex>

#include "imaging/image.h"
#include "platform/ocr.h"

namespace lv::platform::fake {

class FakeOcr : public OcrPlatform {
 public:
  struct Script {
    std::vector<OcrRawLine> lines;
    std::optional<std::string> error;  // recognition fails with it
  };
  class Bitmap : public OcrBitmap {
   public:
    Bitmap(int w, int h) : w_(w), h_(h) {}
    int width() const override { return w_; }
    int height() const override { return h_; }

   private:
    int w_, h_;
  };
  class Engine : public OcrEngine {
   public:
    Engine(FakeOcr* o, std::string tag) : owner_(o), tag_(std::move(tag)) {}
    std::string language_tag() const override { return tag_.substr(0, tag_.find('+')); }
    // A tag "ko+en" stands for an engine reading both.
    bool reads_english() const override {
      return tag_.rfind("en", 0) == 0 || tag_.rfind("EN", 0) == 0 || tag_.find("+en") != std::string::npos;
    }
    Result<std::vector<OcrRawLine>> recognize(const OcrBitmap&) override {
      std::lock_guard<std::mutex> l(owner_->m_);
      owner_->recognized.push_back(tag_);
      const Script& s = owner_->scripts[tag_];
      if (s.error) return err(*s.error);
      return s.lines;
    }

   private:
    FakeOcr* owner_;
    std::string tag_;
  };

  // The profile's language ("ko+en" for an engine reading both); none: no engine ("no language").
  std::optional<std::string> profile = "ko";
  std::vector<std::string> tags = {"ko", "en"};
  std::map<std::string, Script> scripts;
  // What happened: the tags of each recognition, the bytes each decode got.
  std::vector<std::string> recognized;
  std::vector<std::vector<std::uint8_t>> decoded;

  Result<std::shared_ptr<OcrEngine>> profile_engine() override {
    if (!profile) return err("no language");
    return std::shared_ptr<OcrEngine>(std::make_shared<Engine>(this, *profile));
  }
  Result<std::vector<std::string>> language_tags() override { return tags; }
  std::shared_ptr<OcrEngine> engine_for(const std::string& tag) override {
    return std::make_shared<Engine>(this, tag);
  }
  Result<std::shared_ptr<OcrBitmap>> load_bitmap(std::span<const std::uint8_t> bytes) override {
    std::lock_guard<std::mutex> l(m_);
    decoded.emplace_back(bytes.begin(), bytes.end());
    auto size = imaging::png_size(bytes);
    if (!size) return err("decode: not a PNG");
    return std::shared_ptr<OcrBitmap>(std::make_shared<Bitmap>(size->first, size->second));
  }

 private:
  std::mutex m_;
};

}  // namespace lv::platform::fake
