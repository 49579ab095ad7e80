#pragma once
// Loads the program's own modules: the libraries only recording (FFmpeg, libva, PulseAudio),
// text recognition (Tesseract, Leptonica) or HTTPS requests (libcurl) need live in
// lumivane-media.so, lumivane-ocr.so and lumivane-net.so, so the dynamic loader does not
// relocate them at every start. Each is loaded on its first use,
// once per process, and never let go of (the objects it made outlive any caller's scope).
#include <filesystem>
#include <mutex>
#include <string>

#include "core/result.h"
#include "platform/linux/module_host.h"

namespace lv::platform {

// Where a module file is looked for: the executable's folder (build/ beside build/lumivane),
// else <prefix>/lib/lumivane for an executable installed in <prefix>/bin.
std::filesystem::path module_path(const std::string& file);

// The module's entry `entry_symbol`, called with the program's host; the error is
// "cannot load <file>: <cause>" (the loader's own text when the file does not load).
// Thread-safe; a caller keeps the answer (loading twice gives the same module).
Result<const void*> load_module(const std::filesystem::path& path, const char* entry_symbol);

// The table of type T that the module `file` hands out from `entry_symbol`, loaded on the
// first call in the process; every later call answers the same table, or the same error.
template <class T>
Result<const T*> module_table(const std::string& file, const char* entry_symbol) {
  static std::once_flag once;
  static const T* table = nullptr;
  static std::string error;
  std::call_once(once, [&] {
    auto m = load_module(module_path(file), entry_symbol);
    if (m)
      table = static_cast<const T*>(m.value());
    else
      error = m.error();
  });
  if (!table) return err(error);
  return table;
}

// Tests: the folder modules are looked for in from now on (an empty path: the usual ones).
void set_module_dir_for_test(std::filesystem::path dir);

}  // namespace lv::platform
