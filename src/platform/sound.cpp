#include "platform/sound.h"

#include <iostream>

#include "core/utf8.h"

namespace lv::platform {

void play_reporting(SoundPlayer& player, const std::string& path, std::chrono::milliseconds max_wait) {
  auto played = player.play(path, max_wait);
  if (played) return;
  const SoundError& e = played.error();
  using Stage = SoundError::Stage;
  switch (e.stage) {
    case Stage::Output: std::cerr << "[sound] OutputStream: " << e.message << std::endl; break;
    case Stage::Sink: std::cerr << "[sound] Sink: " << e.message << std::endl; break;
    case Stage::Open:
      // Bytes that are not UTF-8 show as U+FFFD, so the line always prints as text.
      std::cerr << "[sound] open " << utf8::sanitize(path) << ": " << e.message << std::endl;
      break;
    case Stage::Decode: std::cerr << "[sound] decode: " << e.message << std::endl; break;
  }
}

}  // namespace lv::platform
