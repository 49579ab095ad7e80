#pragma once
// The one recognition routine: image bytes in, the recognised text (lines joined by line
// feeds) or an error text out. Blocking; callable from any thread at once.
#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"
#include "platform/ocr.h"

namespace lv::ocr {

// Images taller than the engine takes are read in strips of kStripHeight rows (of the
// prepared image) overlapping by kStripOverlap.
inline constexpr int kStripHeight = 4000;
inline constexpr int kStripOverlap = 400;

// The text of a PNG as read by `platform`'s engines.
Result<std::string> ocr_recognize_png(platform::OcrPlatform& platform, std::span<const std::uint8_t> bytes);

}  // namespace lv::ocr
