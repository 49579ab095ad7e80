#pragma once
// Proof that every task spawned before has ended, for checking that one did nothing.
#include <chrono>
#include <memory>

#include "core/task_runtime.h"
#include "support/wait.h"

namespace lv::test {

// One task for each worker, all of them running at once. The workers take tasks in the
// order they were spawned, so once each worker is in one of these, no worker is still in an
// earlier task.
inline bool drain_tasks(std::chrono::milliseconds limit = kGenerous) {
  const int n = static_cast<int>(TaskRuntime::worker_count());
  auto gate = std::make_shared<Gate>();
  for (int i = 0; i < n; ++i) tasks().spawn([gate] { gate->pass(); });
  const bool all = gate->wait_arrivals(n, limit);
  gate->open();
  return gate->wait_left(n, limit) && all;
}

}  // namespace lv::test
