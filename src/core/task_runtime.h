#pragma once
// The task runtime: a worker pool for command tasks and a pool for blocking work.
// The worker pool has one thread per processor. The blocking pool starts threads on demand
// up to the processor count; past that it adds a thread only when every thread is taken
// and the oldest queued job has waited a stall interval without any job starting (all
// threads blocked), so bursts of short jobs never multiply threads and jobs that wait for
// each other always get a thread. Threads above the kept minimum retire when idle.
// Nothing is ever cancelled.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace lv {

class ThreadPool {
 public:
  struct Limits {
    std::size_t keep = 0;   // started at once, never retired
    std::size_t eager = 1;  // started as soon as a job finds no free thread
    std::size_t max = 1;    // past `eager` only when every thread is stalled
    std::chrono::milliseconds stall{2};
    std::chrono::milliseconds idle_retire{10'000};
  };

  ThreadPool(std::string name, Limits limits);
  // A pool that keeps `min_threads` and grows to `max_threads` only when stalled.
  ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
             std::chrono::milliseconds idle_retire = std::chrono::seconds(10));
  ~ThreadPool();  // waits for queued jobs, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job. Exceptions and panics in jobs are caught and logged.
  void post(std::function<void()> job);

  std::size_t thread_count() const;
  // The most threads the pool has had at once.
  std::size_t peak_thread_count() const;

  struct Shared;  // defined in the source; shared with the pool's threads

 private:
  std::shared_ptr<Shared> s_;
};

class TaskRuntime {
 public:
  TaskRuntime();
  ~TaskRuntime();

  // A detached task on the worker pool.
  void spawn(std::function<void()> task);

  // Blocking work on the blocking pool; the future carries the result or the exception.
  template <class F>
  auto spawn_blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto p = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = p->get_future();
    blocking_.post([p] { (*p)(); });
    return fut;
  }

  // Runs blocking work and waits for it (from a task).
  template <class F>
  auto block_on(F&& fn) -> std::invoke_result_t<F> {
    return spawn_blocking(std::forward<F>(fn)).get();
  }

  static void sleep_for(std::chrono::milliseconds d);
  // Tests put their own clock in place of the real sleep; nullptr brings the real one back.
  static void set_sleeper(std::function<void(std::chrono::milliseconds)> sleeper);

  // One thread per processor (at least two).
  static std::size_t worker_count();

  ThreadPool& workers() { return workers_; }
  ThreadPool& blocking() { return blocking_; }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

// The process's runtime, created on first use and never destroyed.
TaskRuntime& tasks();

// The processors this process may run on (its affinity mask), at least 1: every choice of
// how many cores a piece of work spreads over starts from this one count.
std::size_t usable_cores();

// Runs work(i) once for every i in [0, count): on the calling thread and on up to `helpers`
// jobs of the worker pool, each taking the next index as it gets free. Returns when every
// index is done; a job that starts after that finds nothing left and ends, so the caller
// never waits for a busy pool (and a call from a pool thread cannot deadlock). An exception
// from work(i) ends that index only.
void parallel_for(std::size_t count, std::size_t helpers, const std::function<void(std::size_t)>& work);

}  // namespace lv
