#pragma once
// The application context of a test: one fake of every platform facility, a clock that
// moves only when slept on, the process's states and task runtime.
#include <chrono>
#include <mutex>
#include <vector>

#include "context/app_context.h"
#include "platform/fake/fake_platform.h"

namespace lv::test {

// Sleeping moves the time on at once, by the time slept.
class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard<std::mutex> l(m_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds d) override {
    std::lock_guard<std::mutex> l(m_);
    sleeps_.push_back(d);
    now_ += d;
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard<std::mutex> l(m_);
    return sleeps_;
  }

 private:
  std::mutex m_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> sleeps_;
};

struct TestContext {
  TestContext() = default;
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;

  platform::fake::FakePlatform fakes;
  FakeClock clock;
  AppContext ctx{fakes.platform(), states(), tasks(), clock};
};

}  // namespace lv::test
