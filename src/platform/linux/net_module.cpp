// The entry of lumivane-net.so: the table the program's HTTPS requests forward to.
#include "platform/linux/net_module.h"

namespace lv::platform {
namespace {

constexpr NetModule kTable{curl_https_post, curl_https_get};

}  // namespace
}  // namespace lv::platform

extern "C" __attribute__((visibility("default"))) const void* lumivane_net_module(const lv::platform::ModuleHost* host) {
  return lv::platform::adopt_module_host(host) ? &lv::platform::kTable : nullptr;
}
