/*
 * Turns a system clock time into local text by cutting the format at each millisecond mark:
 * strftime writes the pieces between, and the milliseconds, worked out once, go in where the marks
 * stood.
 */
#include "core/time_format.h"

#include <ctime>

namespace lv {

std::string format_local(SystemTime t, const std::string& format) {
  using namespace std::chrono;
  auto secs = time_point_cast<seconds>(t);
  // The cast rounds towards zero, which is upwards before the epoch. For -0.25 s it gives 0, so
  // stepping back to -1 s leaves ms = 750 and not -250.
  if (secs > t) secs -= seconds(1);
  long ms = static_cast<long>(duration_cast<milliseconds>(t - secs).count());
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);

  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = format.find("%.3f", start);
    std::string part = format.substr(start, pos == std::string::npos ? std::string::npos
                                                                     : pos - start);
    if (!part.empty()) {
      char buf[256];
      std::size_t n = std::strftime(buf, sizeof buf, part.c_str(), &tm);
      out.append(buf, n);
    }
    if (pos == std::string::npos) break;
    char msbuf[24];
    std::snprintf(msbuf, sizeof msbuf, ".%03ld", ms);
    out += msbuf;
    start = pos + 4;
  }
  return out;
}

std::string local_timestamp_ms() {
  return format_local(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S%.3f");
}

long long unix_millis(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace lv
