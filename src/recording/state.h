#pragma once
// The running recording's status, as the recording core keeps it and others read it (the
// text-recognition worker pauses while it is Recording), with the flags, counters and
// handles through which a stop reaches the capture, the audio capture and the encoder thread.
// One instance lives in lv::states() for the whole process; every field that is not atomic
// has its own lock, and no code holds two of them at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "commands/records.h"
#include "core/guarded.h"

namespace lv::recording {

using commands::RecordingStatus;
using Instant = std::chrono::steady_clock::time_point;
using Flag = std::shared_ptr<std::atomic<bool>>;

struct VideoRecordingState {
  Guarded<RecordingStatus> status{RecordingStatus::Idle};
  // Reset in place at every start, never replaced: the encoder thread holds them too.
  std::shared_ptr<std::atomic<std::uint64_t>> video_frames = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> end_time_us = std::make_shared<std::atomic<std::uint64_t>>(0);
  Flag encoder_halt = std::make_shared<std::atomic<bool>>(false);
  // Raised when the sound stream ended before the recording (its sound is silent from there).
  Flag audio_lost = std::make_shared<std::atomic<bool>>(false);
  // Frames the file wanted and has no picture for: for an MP4 the capture ticks without a
  // frame (late, or the encoder was full); for a GIF the frames due at its rate that got none.
  // And the frames it wanted in all.
  std::shared_ptr<std::atomic<std::uint64_t>> frames_dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> frames_due = std::make_shared<std::atomic<std::uint64_t>>(0);
  Guarded<std::optional<Instant>> started_at;
  Guarded<std::optional<std::filesystem::path>> output_path;  // never cleared
  Guarded<std::optional<std::string>> library_uuid;  // the last finished recording's entry
  Guarded<Flag> halt;        // the frame capture's halt flag
  Guarded<Flag> audio_halt;  // the audio thread's, when sound is recorded
  Guarded<std::optional<std::thread>> thread;  // the encoder thread until a stop takes it
};

// The lock names that poisoned-lock answers begin with.
inline constexpr const char* kStatusLock = "status lock: ";
inline constexpr const char* kPoisonText = "poisoned lock: another task failed inside";

// Microseconds between two instants: whole seconds x 1,000,000 + nanoseconds / 1000.
std::uint64_t micros_between(Instant from, Instant to);

}  // namespace lv::recording
