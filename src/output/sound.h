#pragma once
// The shutter sound player. Which sound plays and when is `settings::play_capture_sound`;
// this plays one file. Its lines go to standard error, never to the log.
#include <chrono>
#include <string>

#include "platform/sound.h"

namespace lv::output {

inline constexpr auto kSoundMaxWait = platform::kSoundMaxWait;

// Plays the file once on the default output and returns after it played (or failed,
// writing one "[sound] …" line).
void play_sound(const std::string& path);

}  // namespace lv::output
