#pragma once
// The application log: one level-filtered log (info and above) written to "Lumivane.log"
// in the logs folder and to standard output, one logger per module target.
//
//   static auto& L = lv::log::target("screen_capture_lib::commands::capture");
//   L.info("[capture] cancelled");
#include <spdlog/spdlog.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace lv::log {

inline constexpr std::uint64_t kFileLimit = 5'000'000;

// Opens the file target in `dir` (created when missing) and the standard-output target.
// Without a call, loggers write to standard output only. Safe to call again (tests).
void init(const std::filesystem::path& dir, bool to_stdout = true,
          std::uint64_t file_limit = kFileLimit);

// The logger of a module target; created on first use with the shared targets.
spdlog::logger& target(std::string_view name);

// Flushes the file and standard-output targets, then runs the hooks of other writers (the
// recording trace), which wait for their own files within a bound of theirs.
void flush();
void on_flush(std::function<void()> hook);

// The line pattern: [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message.
spdlog::sink_ptr make_keep_one_file_sink(const std::filesystem::path& file,
                                         std::uint64_t limit);

}  // namespace lv::log
