#pragma once
// A sound player for tests: records each played path and answers as told.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/sound.h"

namespace lv::platform::fake {

class FakeSound : public SoundPlayer {
 public:
  StatusOf<SoundError> play(const std::string& path, std::chrono::milliseconds max_wait) override {
    std::lock_guard<std::mutex> l(m_);
    played.push_back(path);
    waits.push_back(max_wait);
    cv_.notify_all();
    return result;
  }
  // Waits until `n` sounds were played (or the timeout passed).
  bool wait_for_plays(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, timeout, [&] { return played.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard<std::mutex> l(m_);
    return played.size();
  }
  std::vector<std::string> played;
  std::vector<std::chrono::milliseconds> waits;
  StatusOf<SoundError> result;

 private:
  std::mutex m_;
  std::condition_variable cv_;
};

}  // namespace lv::platform::fake
