// The program side of the HTTPS client that lives in lumivane-net.so: the module is loaded on
// the first request (a feedback report, an update check), and these forward.
#include "platform/linux/module_loader.h"
#include "platform/linux/net_module.h"

namespace lv::platform {

Result<const NetModule*> net_module() { return module_table<NetModule>(kNetModuleFile, kNetModuleEntry); }

namespace {

// Without the module the URL cannot be parsed, so the text has no URL (one with credentials
// must not be shown as given).
HttpsAnswer unavailable(const std::string& error) {
  HttpsAnswer a;
  a.error = "Network Error: https unavailable: " + error;
  return a;
}

}  // namespace

HttpsAnswer https_post(const HttpsPost& request) {
  auto m = net_module();
  if (!m) return unavailable(m.error());
  return (*m)->https_post(request);
}

HttpsAnswer https_get(const HttpsGet& request) {
  auto m = net_module();
  if (!m) return unavailable(m.error());
  return (*m)->https_get(request);
}

namespace {

class SystemHttps final : public Https {
 public:
  HttpsAnswer post(const HttpsPost& request) override { return https_post(request); }
  HttpsAnswer get(const HttpsGet& request) override { return https_get(request); }
};

}  // namespace

std::shared_ptr<Https> make_system_https() { return std::make_shared<SystemHttps>(); }

}  // namespace lv::platform
