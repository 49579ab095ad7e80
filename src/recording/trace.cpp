#include "recording/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/paths.h"

namespace lv::recording {

std::string trace_line(std::int64_t ms, const std::string& text) {
  return std::to_string(ms < 0 ? 0 : ms) + " " + text + "\n";
}

void append_trace_line(const std::string& text) {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  std::int64_t ms = since.count() < 0 ? 0 : duration_cast<milliseconds>(since).count();
  auto dir = paths::app_config_dir();
  if (!dir) return;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  int fd = ::open((*dir / kTraceFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const std::string line = trace_line(ms, text);
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace lv::recording
