#pragma once
// The table of lumivane-net.so: the libcurl HTTPS client (https.h), which the program's
// https_post and https_get load on the first request, so a start never relocates libcurl
// and its TLS, LDAP, SSH and SASL libraries.
#include "core/result.h"
#include "platform/https.h"
#include "platform/linux/module_host.h"

namespace lv::platform {

inline constexpr const char* kNetModuleFile = "lumivane-net.so";
inline constexpr const char* kNetModuleEntry = "lumivane_net_module";

struct NetModule {
  HttpsAnswer (*https_post)(const HttpsPost& request) = nullptr;
  HttpsAnswer (*https_get)(const HttpsGet& request) = nullptr;
};

// Module side.
HttpsAnswer curl_https_post(const HttpsPost& request);
HttpsAnswer curl_https_get(const HttpsGet& request);

// Program side: the module, loaded on the first call; the error is "cannot load
// lumivane-net.so: …".
Result<const NetModule*> net_module();

}  // namespace lv::platform
