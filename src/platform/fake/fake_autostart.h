#pragma once
// An in-memory auto-start registration with scriptable failures.
#include "platform/autostart.h"

namespace lv::platform::fake {

class FakeAutoStart : public AutoStart {
 public:
  bool enabled = false;
  std::optional<std::string> fail_enable, fail_disable;
  bool fail_query = false;
  // When set, the query answers this instead of the registration (policy, user choice).
  std::optional<bool> forced_state;

  std::optional<std::string> enable() override {
    if (fail_enable) return fail_enable;
    enabled = true;
    return std::nullopt;
  }
  std::optional<std::string> disable() override {
    if (fail_disable) return fail_disable;
    enabled = false;
    return std::nullopt;
  }
  std::optional<bool> is_enabled(std::string* error) override {
    if (fail_query) {
      if (error) *error = "query failed";
      return std::nullopt;
    }
    return forced_state ? *forced_state : enabled;
  }
};

}  // namespace lv::platform::fake
