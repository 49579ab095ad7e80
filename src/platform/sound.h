#pragma once
// Playing one sound file on the default audio output, blocking until it has played.
#include <chrono>
#include <memory>
#include <string>

#include "core/result.h"

namespace lv::platform {

struct SoundError {
  enum class Stage {
    Output,  // the default output could not be opened
    Sink,    // the playback queue could not be made
    Open,    // the file could not be opened
    Decode,  // the file is no playable audio, or playback failed
  };
  Stage stage;
  std::string message;
};

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Plays the file once. Waits at most its length plus a margin, never longer than
  // `max_wait`, then stops.
  virtual StatusOf<SoundError> play(const std::string& path, std::chrono::milliseconds max_wait) = 0;
};

// The longest a played sound is waited for.
inline constexpr auto kSoundMaxWait = std::chrono::seconds(10);

// Plays the file once and returns after it played (or failed, writing one "[sound] …" line
// to standard error, never to the log).
void play_reporting(SoundPlayer& player, const std::string& path, std::chrono::milliseconds max_wait = kSoundMaxWait);

// `sink` names the audio sink element; tests use "fakesink" to play without a device.
std::shared_ptr<SoundPlayer> make_system_sound_player(const std::string& sink = "pulsesink");

}  // namespace lv::platform
