#include "core/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "core/panic.h"

namespace lv {
namespace {

TEST(TaskRuntime, BlockingPoolGrowsSoBlockedWorkNeverStarvesOtherWork) {
  ThreadPool pool("t", 0, 64);
  // 16 jobs that each wait until all 16 have started: only a growing pool finishes.
  std::latch all_started(16);
  std::atomic<int> done{0};
  for (int i = 0; i < 16; ++i)
    pool.post([&] {
      all_started.arrive_and_wait();
      ++done;
    });
  all_started.wait();
  while (done.load() < 16) std::this_thread::yield();
  EXPECT_GE(pool.thread_count(), 16u);
}

TEST(TaskRuntime, IdleExtraThreadsRetire) {
  ThreadPool pool("t", 1, 8, std::chrono::milliseconds(20));
  std::latch l(4);
  for (int i = 0; i < 4; ++i) pool.post([&] { l.arrive_and_wait(); });
  l.wait();
  for (int i = 0; i < 200 && pool.thread_count() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(TaskRuntime, FailuresEndOnlyTheirJobAndResultsTravelInFutures) {
  auto& rt = tasks();
  EXPECT_EQ(rt.spawn_blocking([] { return 6 * 7; }).get(), 42);
  auto failing = rt.spawn_blocking([]() -> int { throw std::runtime_error("x"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  std::promise<int> after;
  rt.spawn([] { panic("task failed"); });
  rt.spawn([&] { after.set_value(1); });
  EXPECT_EQ(after.get_future().get(), 1);
}

}  // namespace
}  // namespace lv
