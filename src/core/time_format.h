#pragma once
#include <chrono>
#include <string>

namespace lv {
using SystemTime = std::chrono::system_clock::time_point;
// strftime-style local time; "%.3f" in the format stands for a point and three digits of
// milliseconds (so "%Y-%m-%d %H:%M:%S%.3f" gives "2026-12-15 03:26:15.042").
std::string format_local(SystemTime t, const std::string& format);
// "%Y-%m-%d %H:%M:%S%.3f" of now: the panic record's time stamp.
std::string local_timestamp_ms();
// Milliseconds since the Unix epoch.
long long unix_millis(SystemTime t = std::chrono::system_clock::now());
}  // namespace lv
