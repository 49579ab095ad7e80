#pragma once
// What the library needs from neighbouring areas, as small functions. The application's
// assembly builds them once and gives them with the context when the library's commands are
// bound (archive/desktop.h); tests give fakes. Every hook may be called from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lv::archive {

struct AutoDeleteSetting {
  bool enabled = false;
  std::uint32_t threshold_gb = 10;
};

struct Hooks {
  // The settings' automatic clean-up fields, copied under the settings lock; nullopt when
  // the settings state is missing or its lock is poisoned.
  std::function<std::optional<AutoDeleteSetting>()> read_auto_delete;

  // One non-waiting try at the editor state's lock. nullopt: busy or poisoned this time.
  // Otherwise the open session's library uuids in order (filed uuid, reopened-from uuid);
  // empty without a session. Unset means there is no editor state.
  std::function<std::optional<std::vector<std::string>>()> try_editor_uuids;

  // Puts a library file on the clipboard (image formats when `image`, else as a file
  // reference). Unset: output's clipboard writers.
  std::function<Status(const std::string& path, bool image)> copy_to_clipboard;
  std::function<void(const std::string& kind, const std::string& path)> show_toast;  // unset: output's

  // The shell's way of giving a new preview window the program's icon; unset: none.
  std::function<void(const std::string& label)> preview_icon;
};

// The hooks given with the library's context (a copy); all unset while none was given.
Hooks hooks();

}  // namespace lv::archive
