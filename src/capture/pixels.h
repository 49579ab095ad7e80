#pragma once
// Pixel and header rules of the capture commands, free of any platform.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"
#include "imaging/image.h"

namespace lv::capture {

// An unsigned 32-bit decimal header ("+640" accepted; " 640", "640.0", "-1", "+",
// "4294967296" refused). Headers are keyed in lower case. Error: "missing/invalid header <name>".
Result<std::uint32_t> parse_header_u32(const std::map<std::string, std::string>& headers,
                                       const std::string& name);
// A decimal floating-point header (fraction, exponent, inf/infinity/nan in any case).
Result<double> parse_header_f64(const std::map<std::string, std::string>& headers,
                                const std::string& name);

// Straight-alpha source-over of `layer` onto the opaque `image`, in place, integers only.
void blend_annotation_layer(std::span<std::uint8_t> image, std::span<const std::uint8_t> layer);

}  // namespace lv::capture
