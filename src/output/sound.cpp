#include "output/sound.h"

#include <iostream>

#include "core/utf8.h"
#include "platform/sound.h"

namespace lv::output {

void play_sound(const std::string& path) {
  auto played = platform::sound_player()->play(path, kSoundMaxWait);
  if (played) return;
  const platform::SoundError& e = played.error();
  using Stage = platform::SoundError::Stage;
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

}  // namespace lv::output
