#pragma once
// The task runtime: a worker pool for command tasks and a pool for blocking work.
// Both pools grow when every thread is busy, so a task that waits (on a dialog, on the
// main thread, on a bounded grab) never starves other work; threads above the minimum
// retire when idle. Nothing is ever cancelled.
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
  ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
             std::chrono::milliseconds idle_retire = std::chrono::seconds(10));
  ~ThreadPool();  // waits for queued jobs, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job. Exceptions and panics in jobs are caught and logged.
  void post(std::function<void()> job);

  std::size_t thread_count() const;

  struct Shared;  // defined in the source; shared with the pool's threads

 private:
  void start_thread_locked();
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

  ThreadPool& workers() { return workers_; }
  ThreadPool& blocking() { return blocking_; }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

// The process's runtime, created on first use and never destroyed.
TaskRuntime& tasks();

}  // namespace lv
