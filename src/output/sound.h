#pragma once
// The shutter sound: one short thread per sound plays resources/sounds/capture-shutter.mp3
// from the program's resource folder. Its lines go to standard error, never to the log.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "output/png_output.h"

namespace lv::output {

inline constexpr auto kSoundMaxWait = std::chrono::seconds(10);

// The resource folder: beside the executable when it holds "resources", else
// <prefix>/share/lumivane. An error text when the executable's path is unknown.
Result<std::filesystem::path> resource_dir();
std::filesystem::path shutter_sound_path(const std::filesystem::path& resource_dir);

// Plays the file once on the default output and returns after it played (or failed,
// writing one "[sound] …" line).
void play_sound(const std::string& path);

// Plays the shutter on a detached thread unless `sound_enabled` is false (unknown plays).
void play_capture_sound(std::optional<bool> sound_enabled);

}  // namespace lv::output
