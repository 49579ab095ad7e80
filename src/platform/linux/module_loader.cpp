/*
 * Finds a module's file, opens it and trades tables with it: the module gets the program's
 * functions, the caller gets the module's. module_path picks the file; load_module opens it and
 * calls its entry with host(), and a failure is both logged and returned as one text. The test
 * folder is shared state behind a mutex.
 */
#include "platform/linux/module_loader.h"

#include <dlfcn.h>

#include <mutex>

#include "core/background.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/task_runtime.h"
#include "imaging/image.h"

namespace lv::platform {

namespace fs = std::filesystem;

namespace {

auto& L() { return log::target("screen_capture_lib::modules"); }

std::mutex g_dir_mutex;
fs::path g_test_dir;

// The module keeps this pointer and calls through it later, so the table is a static, built on the
// first call.
const ModuleHost& host() {
  static const ModuleHost h = [] {
    ModuleHost m;
    m.log_target = [](std::string_view name) -> spdlog::logger& { return log::target(name); };
    m.usable_cores = [] { return usable_cores(); };
    m.yield_to_capture = [](std::chrono::milliseconds limit) { return background::yield_to_capture(limit); };
    m.image_size = [](std::span<const std::uint8_t> bytes) { return imaging::image_size(bytes); };
    return m;
  }();
  return h;
}

}  // namespace

fs::path module_path(const std::string& file) {
  {
    std::lock_guard<std::mutex> l(g_dir_mutex);
    if (!g_test_dir.empty()) return g_test_dir / file;
  }
  const fs::path exe = paths::executable();
  // A bare name has no slash, so dlopen then searches the system's library folders.
  if (exe.empty()) return file;
  const fs::path beside = exe.parent_path() / file;
  std::error_code ec;
  if (fs::exists(beside, ec)) return beside;
  const fs::path installed = exe.parent_path().parent_path() / "lib" / "lumivane" / file;
  if (fs::exists(installed, ec)) return installed;
  return beside;  // the error then names the first place looked in
}

Result<const void*> load_module(const fs::path& path, const char* entry_symbol) {
  const std::string name = path.filename().string();
  auto failed = [&](const std::string& cause) {
    std::string e = "cannot load " + name + ": " + cause;
    L().warn("[modules] {}", e);
    return err(e);
  };
  // Every symbol bound now: a module that does not fit the libraries of this machine fails
  // here, with the loader's text, never later in the middle of a recording.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    return failed(e ? e : "unknown error");
  }
  using Entry = const void* (*)(const ModuleHost*);
  // Clears any older error, so that the text read after dlsym is its own.
  dlerror();
  auto entry = reinterpret_cast<Entry>(dlsym(h, entry_symbol));
  if (!entry) {
    const char* e = dlerror();
    // Copied before dlclose, which may overwrite the loader's text.
    std::string cause = e ? e : std::string("no ") + entry_symbol;
    dlclose(h);
    return failed(cause);
  }
  const void* table = entry(&host());
  // A module whose adopt_module_host finds a different abi answers null.
  if (!table) {
    dlclose(h);
    return failed("built for another version of the program");
  }
  // The handle stays open from here, since table points into the module.
  L().info("[modules] loaded {}", path.string());
  return table;
}

// A table that module_table already holds is not looked up again, so this must come before the
// first use.
void set_module_dir_for_test(fs::path dir) {
  std::lock_guard<std::mutex> l(g_dir_mutex);
  g_test_dir = std::move(dir);
}

}  // namespace lv::platform
