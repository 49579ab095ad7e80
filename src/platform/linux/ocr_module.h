#pragma once
// The table of lumivane-ocr.so: the Tesseract platform (ocr.h), which the program's
// make_tesseract_ocr loads on first use.
#include <memory>

#include "core/result.h"
#include "platform/linux/module_host.h"
#include "platform/ocr.h"

namespace lv::platform {

inline constexpr const char* kOcrModuleFile = "lumivane-ocr.so";
inline constexpr const char* kOcrModuleEntry = "lumivane_ocr_module";

struct OcrModule {
  std::shared_ptr<OcrPlatform> (*make_platform)() = nullptr;
};

// Module side.
std::shared_ptr<OcrPlatform> make_tesseract_platform();

}  // namespace lv::platform
