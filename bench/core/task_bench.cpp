// Bursts on the task runtime. Counters: the threads each pool had at its peak.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <latch>

#include "core/task_runtime.h"

namespace {

// 200,000 trivial tasks spawned at once on the worker pool, timed until the last has run.
void BM_Spawn200kTrivialTasks(benchmark::State& state) {
  constexpr int kJobs = 200'000;
  for (auto _ : state) {
    std::atomic<int> done{0};
    std::promise<void> all;
    for (int i = 0; i < kJobs; ++i)
      lv::tasks().spawn([&] {
        if (++done == kJobs) all.set_value();
      });
    all.get_future().wait();
  }
  state.counters["worker_threads"] = static_cast<double>(lv::tasks().workers().peak_thread_count());
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_Spawn200kTrivialTasks)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same burst as blocking jobs, on a pool of its own so its peak is this burst's.
void BM_Blocking200kTrivialJobs(benchmark::State& state) {
  constexpr int kJobs = 200'000;
  lv::ThreadPool pool("bench-blocking",
                      lv::ThreadPool::Limits{0, lv::TaskRuntime::worker_count(), 16'384});
  for (auto _ : state) {
    std::atomic<int> done{0};
    std::promise<void> all;
    for (int i = 0; i < kJobs; ++i)
      pool.post([&] {
        if (++done == kJobs) all.set_value();
      });
    all.get_future().wait();
  }
  state.counters["blocking_threads"] = static_cast<double>(pool.peak_thread_count());
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_Blocking200kTrivialJobs)->Unit(benchmark::kMillisecond)->Iterations(5);

// N blocking jobs that each wait until all N have started: only a pool that grows past
// its busy threads finishes; the time is what the stall rule costs.
void BM_MutuallyWaitingBlockingJobs(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::size_t peak = 0;
  for (auto _ : state) {
    lv::ThreadPool pool("bench-wait",
                        lv::ThreadPool::Limits{0, lv::TaskRuntime::worker_count(), 16'384});
    std::latch started(n);
    std::atomic<int> done{0};
    std::promise<void> all;
    for (int i = 0; i < n; ++i)
      pool.post([&] {
        started.arrive_and_wait();
        if (++done == n) all.set_value();
      });
    all.get_future().wait();
    peak = pool.peak_thread_count();
  }
  state.counters["blocking_threads"] = static_cast<double>(peak);
}
BENCHMARK(BM_MutuallyWaitingBlockingJobs)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
