#pragma once
// A new library entry as a capture or a recording hands it to the library: its name, its
// file and what its row records. Types only, so the areas that make entries need not link
// the library (target lv::archive_entry).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "imaging/image.h"

namespace lv::archive {

struct CaptureMeta {
  std::string media_type = "image";  // "image" | "video" | "gif"
  std::optional<std::string> export_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> scale_factor;
  std::optional<std::string> capture_kind;
  std::optional<std::string> source_app;
  std::optional<std::string> source_title;
  std::optional<std::uint64_t> duration_ms;
  std::optional<bool> has_audio;
};

namespace source {
struct Bytes {
  std::vector<std::uint8_t> data;  // the whole media file (a PNG for images)
  // The pixels `data` was encoded from, when the caller still has them: the thumbnail is made
  // from them instead of decoding `data` again.
  std::shared_ptr<const lv::imaging::Image> picture = nullptr;
};
struct Copy {
  std::filesystem::path path;  // an existing file, copied into the library
};
struct InPlace {
  std::filesystem::path path;  // already where it stays (a recording)
  std::int64_t created_at_ms = 0;
};
}  // namespace source
using CaptureSource = std::variant<source::Bytes, source::Copy, source::InPlace>;

struct ThumbFrame {
  std::vector<std::uint8_t> pixels;  // BGRA, 4 bytes per pixel, rows without gaps
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct NewEntry {
  std::string uuid;
  CaptureSource source;
  CaptureMeta meta;
  std::optional<ThumbFrame> thumb;  // a recording's first picture, for its thumbnail
};

}  // namespace lv::archive
