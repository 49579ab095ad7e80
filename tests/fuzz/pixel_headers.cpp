// libFuzzer target: the headers of a raw-pixel completion (x-width and x-height of the
// RGBA body, x-x x-y x-w x-h of the region an annotation layer covers), read as the
// capture commands read them, and the region cut out of a snapshot as the snapshot area
// cuts it. A header is a number or a refusal; a cut always lies inside the snapshot.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "capture/pixels.h"
#include "snapshot/cut.h"

namespace {

const char* const kNames[] = {"x-width", "x-height", "x-x", "x-y", "x-w", "x-h"};
constexpr double kScales[] = {1.0, 1.25, 1.5, 2.0, 0.5, 3.0, 1.75, 2.5};

}  // namespace

// The first byte picks the display scale; the rest is one header value per line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const double scale = kScales[data[0] % 8];
  std::map<std::string, std::string> headers;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t at = 0;
  for (const char* name : kNames) {
    if (at > rest.size()) break;
    std::size_t nl = rest.find('\n', at);
    if (nl == std::string::npos) nl = rest.size();
    headers[name] = rest.substr(at, nl - at);
    at = nl + 1;
  }

  std::uint32_t dims[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    auto v = lv::capture::parse_header_u32(headers, kNames[i]);
    if (!v) {
      if (v.error().empty()) __builtin_trap();
      continue;
    }
    dims[i] = *v;
    // What was accepted is the decimal text of the number (a '+' and leading zeros aside).
    std::string text = headers[kNames[i]];
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
    if (text != std::to_string(*v)) __builtin_trap();
  }
  double region[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    auto v = lv::capture::parse_header_f64(headers, kNames[2 + i]);
    if (!v) {
      if (v.error().empty()) __builtin_trap();
      continue;
    }
    region[i] = *v;
  }

  // The snapshot the region is cut from: the body's size, kept small enough to allocate.
  const std::uint32_t w = dims[0] % 2048, h = dims[1] % 2048;
  auto r = lv::snapshot::physical_region(w, h, scale, region[0], region[1], region[2], region[3]);
  if (w > 0 && h > 0) {
    if (r.width == 0 || r.height == 0) __builtin_trap();
    if (std::uint64_t(r.x) + r.width > w || std::uint64_t(r.y) + r.height > h) __builtin_trap();
  }
  if (std::uint64_t(w) * h <= 1u << 16) {
    std::vector<std::uint8_t> snap(std::size_t(w) * h * 4, 7);
    auto cut = lv::snapshot::crop_rgba(snap, w, r.x, r.y, r.width, r.height);
    if (cut.size() != std::size_t(r.width) * r.height * 4) __builtin_trap();
    // The annotation layer over the cut, blended as the composite completion does.
    std::vector<std::uint8_t> layer(cut.size());
    for (std::size_t i = 0; i < layer.size(); ++i) layer[i] = rest.empty() ? 0 : std::uint8_t(rest[i % rest.size()]);
    lv::capture::blend_annotation_layer(cut, layer);
  }
  return 0;
}
