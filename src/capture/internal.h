#pragma once
// What the capture command files share among themselves (not for other areas): their log
// target, waits on the blocking pool, image decoding and quiet file removal.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/result.h"
#include "core/task_runtime.h"
#include "imaging/image.h"

namespace lv::capture::detail {

inline spdlog::logger& L() {
  static auto& l = log::target("screen_capture_lib::commands::capture");
  return l;
}

using Clock = std::chrono::steady_clock;
inline long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Runs fn on the blocking pool and waits; a failure of the task itself becomes an error
// text behind `label`.
template <class F>
auto on_blocking_pool(const char* label, F&& fn) -> decltype(fn()) {
  try {
    return tasks().block_on(std::forward<F>(fn));
  } catch (const std::exception& e) {
    return err(std::string(label) + ": " + e.what());
  } catch (const PanicUnwind& p) {
    return err(std::string(label) + ": " + p.message);
  }
}

// A saved capture read back: a regular file of image size only.
inline std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  files::ReadOptions opt;
  opt.max_bytes = files::kMaxImageFileBytes;
  if (!files::read_regular_file(path, opt, bytes)) return std::nullopt;
  return bytes;
}

using files::os_error_text;

inline void remove_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

inline Result<imaging::Image> decode(const std::vector<std::uint8_t>& bytes) {
  auto r = imaging::decode_image(bytes);
  if (!r) return err(r.error());
  return std::move(*r);
}

}  // namespace lv::capture::detail
