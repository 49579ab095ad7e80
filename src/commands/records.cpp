/*
 * Turns the records exchanged with the pages into JSON and reads three of them back. Each write
 * overload appends one complete value to the caller's string, so a record nests by passing the
 * string that key returns to another overload. The decoders share decode_struct, which fills a
 * plain array in the order of the given names; each decoder then builds its record from that array
 * by position. A decoding fault comes back as an error text and no record.
 */
#include "commands/records.h"

#include <array>
#include <string_view>

#include "commands/args.h"
#include "commands/json_write.h"

namespace lv::commands {

using json::Object;

// The braces come from the Object: its constructor opens and only end closes, so a chain without
// end leaves the text unfinished. Members appear in call order.
void write(std::string& out, const VideoRect& v) {
  Object(out).field("x", v.x).field("y", v.y).field("w", v.w).field("h", v.h).end();
}

void write(std::string& out, const VideoRatio& v) {
  Object(out).field("rw", v.rw).field("rh", v.rh).end();
}

void write(std::string& out, const ScrollRegion& v) {
  Object(out).field("x", v.x).field("y", v.y).field("w", v.w).field("h", v.h).end();
}

void write(std::string& out, const VideoLayout& v) {
  Object o(out);
  // key writes the comma, name and colon and returns the same output string, so the nested record
  // lands right after the colon.
  write(o.key("rect"), v.rect);
  o.field("recording", v.recording).field("adjustable", v.adjustable);
  // Object::put has no overload for a record, so the optional is resolved here. An absent ratio is
  // still written as null, which keeps the member present for the reader.
  if (v.ratio)
    write(o.key("ratio"), *v.ratio);
  else
    json::write_null(o.key("ratio"));
  o.field("ratiobar_x", v.ratiobar_x)
      .field("ratiobar_y", v.ratiobar_y)
      .field("origin_x", v.origin_x)
      .field("origin_y", v.origin_y)
      .field("panel_x", v.panel_x)
      .field("panel_y", v.panel_y)
      .field("panel_shown", v.panel_shown)
      .end();
}

void write(std::string& out, const WindowHit& v) {
  Object o(out);
  o.field("hwnd", v.hwnd).field("x", v.x).field("y", v.y).field("w", v.w).field("h", v.h);
  o.field("title", v.title);
  if (v.scroll)
    write(o.key("scroll"), *v.scroll);
  else
    json::write_null(o.key("scroll"));
  o.end();
}

void write(std::string& out, const ElementHits& v) {
  Object o(out);
  o.field("hwnd", v.hwnd);
  // This refers to the output string itself, not a copy. The brackets and commas are written by
  // hand because the Object tracks commas between members only; an empty list gives [].
  std::string& r = o.key("rects");
  r += '[';
  for (std::size_t i = 0; i < v.rects.size(); ++i) {
    if (i) r += ',';
    write(r, v.rects[i]);
  }
  r += ']';
  // The Object already counts rects as written, so this member gets its leading comma.
  o.field("pending", v.pending).end();
}

void write(std::string& out, const WindowEntry& v) {
  Object(out)
      .field("hwnd", v.hwnd)
      .field("title", v.title)
      .field("width", v.width)
      .field("height", v.height)
      .field("app", v.app)
      .end();
}

void write(std::string& out, const MonitorEntry& v) {
  Object(out)
      .field("index", v.index)
      .field("width", v.width)
      .field("height", v.height)
      .field("x", v.x)
      .field("y", v.y)
      .field("is_primary", v.is_primary)
      .end();
}

void write(std::string& out, const OcrResult& v) {
  Object(out).field("status", v.status).field("text", v.text).end();
}

void write(std::string& out, const ToastData& v) {
  Object(out).field("kind", v.kind).field("path", v.path).end();
}

void write(std::string& out, const ArchiveUsage& v) {
  Object(out)
      .field("total_bytes", v.total_bytes)
      .field("threshold_bytes", v.threshold_bytes)
      .field("over_threshold", v.over_threshold)
      .field("count", v.count)
      .end();
}

void write(std::string& out, const AutoDeleteStatus& v) {
  Object(out)
      .field("total_bytes", v.total_bytes)
      .field("threshold_bytes", v.threshold_bytes)
      .field("pending_count", v.pending_count)
      .field("pending_bytes", v.pending_bytes)
      .field("stuck", v.stuck)
      .field("deleted_count", v.deleted_count)
      .field("deleted_bytes", v.deleted_bytes)
      .field("last_deleted_at", v.last_deleted_at)
      .end();
}

void write(std::string& out, const EditorImageInfo& v) {
  Object(out)
      .field("path", v.path)
      .field("width", v.width)
      .field("height", v.height)
      .field("scale", v.scale)
      .field("initial_anns", v.initial_anns)
      .end();
}

// The switch has no default, so a compiler can warn when a status is added without a word. A value
// outside the enumeration falls through to "idle".
const char* recording_status_word(RecordingStatus s) {
  switch (s) {
    case RecordingStatus::Idle: return "idle";
    case RecordingStatus::Recording: return "recording";
    case RecordingStatus::Finalizing: return "finalizing";
    case RecordingStatus::Saved: return "saved";
    case RecordingStatus::Failed: return "failed";
  }
  return "idle";
}

// A bare JSON string such as "saved", not an object, so it can stand as a member's value or alone.
void write(std::string& out, RecordingStatus v) { json::write_string(out, recording_status_word(v)); }

void write(std::string& out, const GlobalShortcutSet& v) {
  Object(out)
      .field("image", v.image)
      .field("video", v.video)
      .field("fullscreen", v.fullscreen)
      .field("window", v.window)
      .field("video_fullscreen", v.video_fullscreen)
      .field("video_window", v.video_window)
      .field("scroll", v.scroll)
      .end();
}

// Plain text rather than JSON: 16 by 9 gives VideoRatio { rw: 16, rh: 9 }.
std::string ratio_text(const VideoRatio& r) {
  return "VideoRatio { rw: " + std::to_string(r.rw) + ", rh: " + std::to_string(r.rh) + " }";
}

// The same ratio held in an optional gives Some(VideoRatio { rw: 16, rh: 9 }).
std::string ratio_text(const std::optional<VideoRatio>& r) {
  return r ? "Some(" + ratio_text(*r) + ")" : std::string("None");
}

namespace {

// Decodes a record of N members of one kind (object with named members, or array by
// position), reporting the first fault as the JSON reader does.
template <std::size_t N, class M, class Member>
Status decode_struct(const nlohmann::json& v, const std::array<std::string_view, N>& names,
                     std::string_view struct_name, std::array<M, N>& out, Member&& member) {
  // Stores the element only when it converts. A later fault can therefore leave earlier slots
  // filled, so callers must not use the array after an error.
  auto read = [&](const nlohmann::json& j, M& slot) -> Status {
    auto r = member(j);
    if (!r) return err(r.error());
    slot = *r;
    return Status::success();
  };
  if (v.is_object()) {
    std::array<bool, N> seen{};
    // The tree keeps members in ascending byte order of their names.
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A name that matches none of the expected ones is ignored, so extra members do no harm.
      for (std::size_t i = 0; i < N; ++i) {
        if (it.key() == names[i]) {
          // Faults surface in name order, not in the order of names: with both x and h of the
          // wrong type in a rectangle, h is reported.
          if (auto done = read(it.value(), out[i]); !done) return done;
          seen[i] = true;
        }
      }
    }
    // Runs after all present members were read, so a wrong type is reported before a missing
    // member. Here the order is that of names: an empty object given for a rectangle is said to
    // lack x.
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i]) return err("missing field `" + std::string(names[i]) + "`");
    return Status::success();
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      // The length is tested as each slot is reached, so a bad element near the front wins over a
      // short array. Two good numbers for a rectangle give "invalid length 2, expected struct
      // VideoRect with 4 elements".
      if (i >= v.size())
        return err("invalid length " + std::to_string(v.size()) + ", expected struct " + std::string(struct_name) +
                   " with " + std::to_string(N) + " elements");
      if (auto done = read(v[i], out[i]); !done) return done;
    }
    // Surplus elements are reported only once the first N have converted; five numbers for a
    // rectangle end here.
    if (v.size() > N)
      return err("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return Status::success();
  }
  return err(invalid_type(v, "struct " + std::string(struct_name)));
}

}  // namespace

Result<VideoRect> decode_video_rect(const nlohmann::json& v) {
  std::array<std::int32_t, 4> m{};
  // The names, the slots of m and the members set below share one order. Changing it in one place
  // alone would swap values without a compile error, as all four have the same type.
  if (auto read = decode_struct<4>(v, {"x", "y", "w", "h"}, "VideoRect", m, decode_i32); !read)
    return err(read.error());
  return VideoRect{m[0], m[1], m[2], m[3]};
}

Result<VideoRatio> decode_video_ratio(const nlohmann::json& v) {
  std::array<std::int32_t, 2> m{};
  if (auto read = decode_struct<2>(v, {"rw", "rh"}, "VideoRatio", m, decode_i32); !read) return err(read.error());
  return VideoRatio{m[0], m[1]};
}

Result<ScrollRegion> decode_scroll_region(const nlohmann::json& v) {
  std::array<double, 4> m{};
  // Same names as the rectangle, but read as doubles, so fractional coordinates such as 10.5
  // survive.
  if (auto read = decode_struct<4>(v, {"x", "y", "w", "h"}, "ScrollRegion", m, decode_f64); !read)
    return err(read.error());
  return ScrollRegion{m[0], m[1], m[2], m[3]};
}

}  // namespace lv::commands
