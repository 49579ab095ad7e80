#pragma once
// The one recognition routine: image bytes in, the recognised text (lines joined by line
// feeds) or an error text out. Blocking; callable from any thread at once.
#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"
#include "platform/ocr.h"

namespace lv::ocr {

Result<std::string> ocr_recognize_png(std::span<const std::uint8_t> bytes);
// The same over a given platform (tests, benchmarks).
Result<std::string> ocr_recognize_png(platform::OcrPlatform& platform, std::span<const std::uint8_t> bytes);

}  // namespace lv::ocr
