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

  Status enable() override {
    if (fail_enable) return err(*fail_enable);
    enabled = true;
    return Status::success();
  }
  Status disable() override {
    if (fail_disable) return err(*fail_disable);
    enabled = false;
    return Status::success();
  }
  Result<bool> is_enabled() override {
    if (fail_query) return err("query failed");
    return forced_state ? *forced_state : enabled;
  }
};

}  // namespace lv::platform::fake
