// The program side of text recognition: the process's platform, and the Tesseract one from
// lumivane-ocr.so, loaded when the first recognition asks for it.

#include "platform/linux/module_loader.h"
#include "platform/linux/ocr_module.h"
#include "platform/ocr.h"

namespace lv::platform {

namespace {

// What recognition gets when the module does not load: every question answers the loader's
// error, so each recognition reports it as its own failure.
class UnavailableOcr : public OcrPlatform {
 public:
  explicit UnavailableOcr(std::string error) : error_("text recognition unavailable: " + std::move(error)) {}
  Result<std::shared_ptr<OcrEngine>> profile_engine() override { return err(error_); }
  Result<std::vector<std::string>> language_tags() override { return err(error_); }
  std::shared_ptr<OcrEngine> engine_for(const std::string&) override { return nullptr; }
  Result<std::shared_ptr<OcrBitmap>> load_bitmap(std::span<const std::uint8_t>) override {
    return err("decode: " + error_);
  }

 private:
  std::string error_;
};

Result<const OcrModule*> ocr_module() { return module_table<OcrModule>(kOcrModuleFile, kOcrModuleEntry); }

}  // namespace

std::shared_ptr<OcrPlatform> make_tesseract_ocr() {
  auto m = ocr_module();
  if (!m) return std::make_shared<UnavailableOcr>(m.error());
  return (*m)->make_platform();
}

}  // namespace lv::platform
