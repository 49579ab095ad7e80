#pragma once
// The shutter sounds the settings area starts, heard by the player this installs in place
// of the real one (the program's own player choice and setting stay in the road). The
// player runs on a thread of its own, so the count is shared and waited for. Link the
// settings area to use it.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "settings/commands.h"
#include "support/wait.h"

namespace lv::test {

class Sounds {
 public:
  Sounds() : state_(std::make_shared<State>()) {
    settings::set_sound_player([s = state_](const std::filesystem::path&) {
      std::lock_guard<std::mutex> l(s->m);
      ++s->heard;
      s->cv.notify_all();
    });
  }
  ~Sounds() { settings::set_sound_player(nullptr); }
  Sounds(const Sounds&) = delete;
  Sounds& operator=(const Sounds&) = delete;

  // Waits until at least `n` have been heard (generous deadline); the count then.
  int wait_for(int n) {
    std::unique_lock<std::mutex> l(state_->m);
    state_->cv.wait_for(l, lv::test::kGenerous, [&] { return state_->heard >= n; });
    return state_->heard;
  }
  // Whether something played its sound: the one it started, once heard.
  bool sounded() { return wait_for(1) >= 1; }
  // Whether nothing played past the `before` sounds already heard: a sound started now is
  // the only new one once it is heard (a sound started before it would have been heard
  // with it). Needs the sound switched on.
  bool silent(int before = 0) {
    settings::play_capture_sound();
    return wait_for(before + 1) == before + 1;
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    int heard = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace lv::test
