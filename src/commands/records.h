#pragma once
// Records that commands exchange with the page: their members in declaration order, one
// writer each (the same text for a command answer and an event payload), and the decoders
// of the three records that arrive as arguments (object or array form).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lv::commands {

struct VideoRect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const VideoRect&) const = default;
};
struct VideoRatio {
  std::int32_t rw = 0, rh = 0;
  bool operator==(const VideoRatio&) const = default;
};
struct ScrollRegion {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ScrollRegion&) const = default;
};

struct VideoLayout {
  VideoRect rect;
  bool recording = false;
  bool adjustable = false;
  std::optional<VideoRatio> ratio;
  std::optional<double> ratiobar_x;
  std::optional<double> ratiobar_y;
  double origin_x = 0, origin_y = 0;
  double panel_x = 0, panel_y = 0;
  bool panel_shown = true;  // false: a recording leaves the panel no room outside what it records
};

struct WindowHit {
  std::int64_t hwnd = 0;
  double x = 0, y = 0, w = 0, h = 0;
  std::string title;
  std::optional<ScrollRegion> scroll;
};

struct ElementHits {
  std::int64_t hwnd = 0;
  std::vector<ScrollRegion> rects;
  bool pending = false;
};

struct WindowEntry {
  std::int64_t hwnd = 0;
  std::string title;
  std::uint32_t width = 0, height = 0;
  std::optional<std::string> app;
};

struct MonitorEntry {
  std::uint64_t index = 0;
  std::uint32_t width = 0, height = 0;
  std::int32_t x = 0, y = 0;
  bool is_primary = false;
};

struct OcrResult {
  std::string status;
  std::string text;
};

struct ToastData {
  std::string kind;
  std::string path;
};

struct ArchiveUsage {
  std::int64_t total_bytes = 0;
  std::int64_t threshold_bytes = 0;
  bool over_threshold = false;
  std::int64_t count = 0;
};

struct AutoDeleteStatus {
  std::int64_t total_bytes = 0;
  std::int64_t threshold_bytes = 0;
  std::uint64_t pending_count = 0;
  std::int64_t pending_bytes = 0;
  bool stuck = false;
  std::int64_t deleted_count = 0;
  std::int64_t deleted_bytes = 0;
  std::optional<std::int64_t> last_deleted_at;
};

struct EditorImageInfo {
  std::string path;
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
  std::optional<std::string> initial_anns;
};

enum class RecordingStatus {
  Idle = 0,
  Recording = 1,
  Finalizing = 2,
  Saved = 3,
  Failed = 4
};

struct GlobalShortcutSet {
  std::string image, video, fullscreen, window, video_fullscreen, video_window, scroll;
};

// Writers append the compact form to `out`; the to_json forms return it.
void write(std::string& out, const VideoRect& v);
void write(std::string& out, const VideoRatio& v);
void write(std::string& out, const ScrollRegion& v);
void write(std::string& out, const VideoLayout& v);
void write(std::string& out, const WindowHit& v);
void write(std::string& out, const ElementHits& v);
void write(std::string& out, const WindowEntry& v);
void write(std::string& out, const MonitorEntry& v);
void write(std::string& out, const OcrResult& v);
void write(std::string& out, const ToastData& v);
void write(std::string& out, const ArchiveUsage& v);
void write(std::string& out, const AutoDeleteStatus& v);
void write(std::string& out, const EditorImageInfo& v);
void write(std::string& out, RecordingStatus v);
void write(std::string& out, const GlobalShortcutSet& v);

template <class T>
std::string to_json(const T& v) {
  std::string out;
  out.reserve(128);
  write(out, v);
  return out;
}
// An optional record: null when absent.
template <class T>
std::string to_json(const std::optional<T>& v) {
  if (!v) return "null";
  return to_json(*v);
}
// A list of records: "[a,b]", "[]" when empty.
template <class T>
std::string to_json(const std::vector<T>& v) {
  std::string out;
  out.reserve(128);
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    write(out, v[i]);
  }
  out += ']';
  return out;
}

const char* recording_status_word(RecordingStatus s);

// The trace-line form of a ratio: "VideoRatio { rw: 16, rh: 9 }", "Some(…)" or "None".
std::string ratio_text(const VideoRatio& r);
std::string ratio_text(const std::optional<VideoRatio>& r);

// Decoders of argument values: the record, or the reason text.
Result<VideoRect> decode_video_rect(const nlohmann::json& v);
Result<VideoRatio> decode_video_ratio(const nlohmann::json& v);
Result<ScrollRegion> decode_scroll_region(const nlohmann::json& v);

}  // namespace lv::commands
