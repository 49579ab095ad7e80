#include "platform/windows.h"

#include <mutex>

namespace lv::platform {
namespace {
std::mutex g_m;
std::shared_ptr<WindowService> g_service;
}  // namespace

void set_window_service(std::shared_ptr<WindowService> service) {
  std::lock_guard<std::mutex> l(g_m);
  g_service = std::move(service);
}

std::shared_ptr<WindowService> window_service() {
  std::lock_guard<std::mutex> l(g_m);
  return g_service;
}
}  // namespace lv::platform
