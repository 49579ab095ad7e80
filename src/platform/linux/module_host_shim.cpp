// Inside a module: the program functions the module's code calls, forwarded to the
// program's own through the host it handed over when it loaded the module.
#include "core/background.h"
#include "core/log.h"
#include "core/task_runtime.h"
#include "imaging/image.h"
#include "platform/linux/module_host.h"

namespace lv {

namespace {
const platform::ModuleHost* g_host = nullptr;
}  // namespace

bool platform::adopt_module_host(const ModuleHost* host) {
  if (!host || host->abi != kModuleAbi) return false;
  g_host = host;
  return true;
}

spdlog::logger& log::target(std::string_view name) { return g_host->log_target(name); }

std::size_t usable_cores() { return g_host->usable_cores(); }

bool background::yield_to_capture(std::chrono::milliseconds limit) { return g_host->yield_to_capture(limit); }

std::optional<std::pair<int, int>> imaging::image_size(std::span<const std::uint8_t> bytes) {
  return g_host->image_size(bytes);
}

}  // namespace lv
