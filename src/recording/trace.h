#pragma once
// The recording trace log "video_overlay_events.log" beside settings.json: one line per call,
// the wall-clock milliseconds since 1970, a space and the text. It only grows.
#include <cstdint>
#include <string>

namespace lv::recording {

inline constexpr const char* kTraceFile = "video_overlay_events.log";

// Appends one line in one write; every failure drops the line silently. Any thread.
void append_trace_line(const std::string& text);

// The line as written: "<ms> <text>\n" (ms 0 before 1970).
std::string trace_line(std::int64_t ms_since_epoch, const std::string& text);

// 0 or a power of two: the counts at which repeating warnings are written.
inline bool zero_or_power_of_two(std::uint64_t n) { return (n & (n - 1)) == 0; }
inline bool power_of_two(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace lv::recording
