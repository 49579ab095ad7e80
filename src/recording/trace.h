#pragma once
// The recording trace log "video_overlay_events.log" beside settings.json: one line per call,
// the wall-clock milliseconds since 1970, a space and the text. Callers never touch the disk:
// lines go to one writer thread ("trace-writer"), which appends them in the order they came.
// Each text is capped, and the file too: past its limit it becomes "video_overlay_events.log.1"
// (the one before is dropped) and a new file begins.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lv::recording {

inline constexpr const char* kTraceFile = "video_overlay_events.log";
inline constexpr const char* kTraceFileKept = "video_overlay_events.log.1";
// Bytes of one line's text; the rest is cut and its length noted.
inline constexpr std::size_t kMaxTraceText = 8 * 1024;
// Bytes of the file before it is moved aside (the application log's own limit).
inline constexpr std::uint64_t kMaxTraceFile = 5'000'000;
// Bytes waiting for the writer; lines past it are dropped and counted in a later line.
inline constexpr std::size_t kMaxTracePending = 1 << 20;

// Queues one line; every failure drops the line silently. Any thread; never waits on the disk.
void append_trace_line(const std::string& text);
// The same for `prefix` followed by `text`, which are joined only as far as the line keeps.
void append_trace_line(std::string_view prefix, std::string_view text);

// Waits until every line queued before the call is in the file, at most `limit`; false when
// the limit passed first. For the exit path and tests.
bool flush_trace(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

// The line as written: "<ms> <text>\n" (ms 0 before 1970), the text capped at kMaxTraceText
// bytes (cut at a character's start, followed by "… (<n> bytes cut)").
std::string trace_line(std::int64_t ms_since_epoch, const std::string& text);

// Tests: a state of the run whose `before_batch` runs on the writer thread before each batch
// of lines is written (it may block there); the program registers none.
struct TraceWriteHook {
  std::function<void()> before_batch;
};

// 0 or a power of two: the counts at which repeating warnings are written.
inline bool zero_or_power_of_two(std::uint64_t n) { return (n & (n - 1)) == 0; }
inline bool power_of_two(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace lv::recording
