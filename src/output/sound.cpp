#include "output/sound.h"

#include <iostream>
#include <thread>

#include "core/panic.h"
#include "core/paths.h"
#include "platform/sound.h"

namespace lv::output {

namespace fs = std::filesystem;

namespace {

// Bytes that are not UTF-8 are shown as U+FFFD, so the line always prints as text.
std::string printable(const std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      // Refuse overlong forms and surrogates.
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if ((len == 2 && c < 0xC2) || (len == 3 && c == 0xE0 && c1 < 0xA0) ||
          (len == 3 && c == 0xED && c1 >= 0xA0) || (len == 4 && c == 0xF0 && c1 < 0x90) ||
          (len == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90))))
        ok = false;
    }
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

Result<fs::path> resource_dir() {
  fs::path exe = paths::executable();
  if (exe.empty()) return Result<fs::path>::fail("executable path unknown");
  fs::path dir = exe.parent_path();
  std::error_code ec;
  if (fs::is_directory(dir / "resources", ec)) return Result<fs::path>::ok(dir);
  fs::path shared = dir.parent_path() / "share" / "lumivane";
  if (fs::is_directory(shared / "resources", ec)) return Result<fs::path>::ok(shared);
  return Result<fs::path>::ok(dir);
}

fs::path shutter_sound_path(const fs::path& dir) {
  return dir / "resources" / "sounds" / "capture-shutter.mp3";
}

void play_sound(const std::string& path) {
  auto err = platform::sound_player()->play(path, kSoundMaxWait);
  if (!err) return;
  using Stage = platform::SoundError::Stage;
  switch (err->stage) {
    case Stage::Output: std::cerr << "[sound] OutputStream: " << err->message << std::endl; break;
    case Stage::Sink: std::cerr << "[sound] Sink: " << err->message << std::endl; break;
    case Stage::Open:
      std::cerr << "[sound] open " << printable(path) << ": " << err->message << std::endl;
      break;
    case Stage::Decode: std::cerr << "[sound] decode: " << err->message << std::endl; break;
  }
}

void play_capture_sound(std::optional<bool> sound_enabled) {
  if (sound_enabled == false) return;
  auto dir = resource_dir();
  if (!dir) {
    std::cerr << "[sound] resource_dir: " << dir.error << std::endl;
    return;
  }
  std::string path = shutter_sound_path(*dir.value).string();
  std::thread([path = std::move(path)] { run_guarded("shutter sound", [&] { play_sound(path); }); })
      .detach();
}

}  // namespace lv::output
