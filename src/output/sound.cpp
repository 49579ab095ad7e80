/*
 * Forwards to the platform's player, passing kSoundMaxWait as the wait.
 */
#include "output/sound.h"

#include "platform/sound.h"

namespace lv::output {

void play_sound(const std::string& path) { platform::play_reporting(*platform::sound_player(), path, kSoundMaxWait); }

}  // namespace lv::output
