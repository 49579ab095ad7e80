#include "core/task_runtime.h"

#include <gtest/gtest.h>
#include "support/wait.h"

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <vector>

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

// A burst of short jobs is served by the threads there are: the worker pool never leaves
// the processor count and the blocking pool stays near it.
TEST(TaskRuntime, BurstsOfShortJobsDoNotMultiplyThreads) {
  auto& rt = tasks();
  constexpr int kJobs = 200'000;
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < kJobs; ++i)
    rt.spawn([&] {
      if (++done == kJobs) all.set_value();
    });
  all.get_future().wait();
  EXPECT_EQ(rt.workers().peak_thread_count(), TaskRuntime::worker_count());

  ThreadPool blocking("burst", ThreadPool::Limits{0, 4, 4096});
  std::atomic<int> ran{0};
  std::promise<void> ended;
  for (int i = 0; i < 50'000; ++i)
    blocking.post([&] {
      if (++ran == 50'000) ended.set_value();
    });
  ended.get_future().wait();
  // Short jobs always make progress, so the stall rule adds (almost) nothing.
  EXPECT_LE(blocking.peak_thread_count(), 6u);
}

// Hundreds of blocking jobs that each wait until all have started: more than any fixed
// ceiling of the old pool (512). Every one gets a thread because the running ones are stalled.
TEST(TaskRuntime, MutuallyWaitingBlockingJobsAllGetAThread) {
  constexpr int kJobs = 600;
  auto* all_started = new std::latch(kJobs);  // leaked if the pool stalls for good
  std::atomic<int> done{0};
  std::promise<void> finished;
  for (int i = 0; i < kJobs; ++i)
    tasks().blocking().post([&, all_started] {
      all_started->arrive_and_wait();
      if (++done == kJobs) finished.set_value();
    });
  auto f = finished.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "blocking pool stalled with " << tasks().blocking().thread_count() << " threads";
  delete all_started;
  EXPECT_GE(tasks().blocking().peak_thread_count(), static_cast<std::size_t>(kJobs));
}

TEST(TaskRuntime, IdleExtraThreadsRetire) {
  ThreadPool pool("t", 1, 8, std::chrono::milliseconds(20));
  std::latch l(4);
  for (int i = 0; i < 4; ++i) pool.post([&] { l.arrive_and_wait(); });
  l.wait();
  EXPECT_TRUE(lv::test::eventually([&] { return pool.thread_count() == 1; })) << pool.thread_count() << " threads";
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

// Every index runs exactly once, a throwing one ends only itself, and the call returns while
// every pool thread is held by other work: the caller does it all alone, and the jobs it
// posted find nothing left when they finally start.
TEST(TaskRuntime, ParallelForFinishesEveryIndexOnceEvenWhenThePoolIsBusy) {
  auto& rt = tasks();
  const std::size_t n = TaskRuntime::worker_count();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch holding(static_cast<std::ptrdiff_t>(n));
  for (std::size_t i = 0; i < n; ++i)
    rt.spawn([&holding, released] {
      holding.count_down();
      released.wait();
    });
  holding.wait();
  constexpr std::size_t kCount = 1000;
  std::vector<std::atomic<int>> runs(kCount);
  parallel_for(kCount, n, [&](std::size_t i) {
    ++runs[i];
    if (i == 7) throw std::runtime_error("one index fails");
  });
  for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(runs[i].load(), 1) << "index " << i;
  release.set_value();
  // Once free, the pool serves the late jobs and later work as before.
  std::promise<void> after;
  rt.spawn([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::atomic<std::size_t> sum{0};
  parallel_for(kCount, n, [&](std::size_t i) { sum += i; });
  EXPECT_EQ(sum.load(), kCount * (kCount - 1) / 2);
}

}  // namespace
}  // namespace lv
