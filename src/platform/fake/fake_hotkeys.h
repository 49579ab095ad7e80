#pragma once
// An in-memory shortcut service: records registrations in order, refuses what a test says
// another program holds, and lets a test press and release combinations.
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "platform/hotkeys.h"

namespace lv::platform::fake {

class FakeHotkeys : public Hotkeys {
 public:
  struct Call {
    bool reg;  // true: register, false: unregister
    Shortcut shortcut;
  };
  std::vector<Call> calls;
  std::vector<Shortcut> held_elsewhere;  // register refuses these
  bool fail_unregister = false;

  Status register_shortcut(const Shortcut& s, HotkeyHandler h) override {
    calls.push_back({true, s});
    if (std::find(held_elsewhere.begin(), held_elsewhere.end(), s) != held_elsewhere.end())
      return err("the combination is held by another program");
    for (auto& r : regs_)
      if (r.first == s) return err("shortcut already registered");
    regs_.emplace_back(s, std::move(h));
    return Status::success();
  }
  Status unregister(const Shortcut& s) override {
    calls.push_back({false, s});
    if (fail_unregister) return err("unregister failed");
    for (auto it = regs_.begin(); it != regs_.end(); ++it)
      if (it->first == s) {
        regs_.erase(it);
        return Status::success();
      }
    return err("shortcut not registered");
  }
  bool is_registered(const Shortcut& s) override {
    for (auto& r : regs_)
      if (r.first == s) return true;
    return false;
  }
  std::vector<Shortcut> registered() const {
    std::vector<Shortcut> out;
    for (auto& r : regs_) out.push_back(r.first);
    return out;
  }
  // Calls the handler of `s`; false when it is not registered.
  bool press(const Shortcut& s, HotkeyState st = HotkeyState::Pressed) {
    for (auto& r : regs_)
      if (r.first == s) {
        auto h = r.second;
        if (h) h(s, st);
        return true;
      }
    return false;
  }

 private:
  std::vector<std::pair<Shortcut, HotkeyHandler>> regs_;
};

}  // namespace lv::platform::fake
