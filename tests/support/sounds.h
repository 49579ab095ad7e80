#pragma once
// The shutter sounds the settings area starts, heard by the test context's fake player in
// place of the real one (the program's own setting stays in the road). The player runs on a
// thread of its own, so the count is waited for. Link the settings area to use it.
#include <memory>

#include "platform/fake/fake_sound.h"
#include "settings/commands.h"
#include "support/test_context.h"
#include "support/wait.h"

namespace lv::test {

class Sounds {
 public:
  explicit Sounds(TestContext& t)
      : player_(t.fakes.sound), play_([&ctx = t.ctx] { settings::play_capture_sound(ctx); }) {}
  Sounds(const Sounds&) = delete;
  Sounds& operator=(const Sounds&) = delete;

  // Starts the shutter as the program's capture roads do (the setting decides).
  void play() { play_(); }
  // Waits until at least `n` have been heard (generous deadline); the count then.
  int wait_for(int n) {
    player_->wait_for_plays(std::size_t(n), lv::test::kGenerous);
    return int(player_->count());
  }
  // Whether something played its sound: the one it started, once heard.
  bool sounded() { return wait_for(1) >= 1; }
  // Whether nothing played past the `before` sounds already heard: a sound started now is
  // the only new one once it is heard (a sound started before it would have been heard
  // with it). Needs the sound switched on.
  bool silent(int before = 0) {
    play_();
    return wait_for(before + 1) == before + 1;
  }

 private:
  std::shared_ptr<platform::fake::FakeSound> player_;
  std::function<void()> play_;
};

}  // namespace lv::test
