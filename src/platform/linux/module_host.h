#pragma once
// What the program hands a module it loads (lumivane-media.so, lumivane-ocr.so,
// lumivane-net.so): the few functions of its own the module's code calls. The module keeps no
// copy of the program's state (loggers, worker pool, capture gate); its definitions of these
// functions forward here, so a module links without any program library and a new dependency
// on one fails at the module's link instead of at a user's first recording.
#include <spdlog/logger.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace lv::platform {

// Changes with the layout of ModuleHost or of a module's table: a module from another build
// then refuses the program instead of calling through a wrong table.
inline constexpr int kModuleAbi = 2;

struct ModuleHost {
  int abi = kModuleAbi;
  spdlog::logger& (*log_target)(std::string_view name) = nullptr;
  std::size_t (*usable_cores)() = nullptr;
  bool (*yield_to_capture)(std::chrono::milliseconds limit) = nullptr;
  std::optional<std::pair<int, int>> (*image_size)(std::span<const std::uint8_t> bytes) = nullptr;
};

// Module side (module_host_shim.cpp): keeps the program's host for the forwarding
// definitions; false when it is of another build.
bool adopt_module_host(const ModuleHost* host);

}  // namespace lv::platform
