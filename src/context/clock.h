#pragma once
// The time the program reads and waits for: the steady clock and the task runtime's sleep
// for a run, a clock that moves only when told in a test.
#include <chrono>

#include "core/task_runtime.h"

namespace lv {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { TaskRuntime::sleep_for(d); }
};

}  // namespace lv
