#include "core/task_runtime.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "core/panic.h"

namespace lv {

struct ThreadPool::Shared {
  std::string name;
  std::size_t min_threads;
  std::size_t max_threads;
  std::chrono::milliseconds idle_retire;
  mutable std::mutex m;
  std::condition_variable cv;
  std::condition_variable drained;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void worker_loop(const std::shared_ptr<ThreadPool::Shared>& s);

}  // namespace

ThreadPool::ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle_retire)
    : s_(std::make_shared<Shared>()) {
  s_->name = std::move(name);
  s_->min_threads = min_threads;
  s_->max_threads = std::max<std::size_t>(max_threads, std::max<std::size_t>(min_threads, 1));
  s_->idle_retire = idle_retire;
  std::lock_guard<std::mutex> l(s_->m);
  for (std::size_t i = 0; i < min_threads; ++i) start_thread_locked();
}

ThreadPool::~ThreadPool() {
  std::unique_lock<std::mutex> l(s_->m);
  s_->stopping = true;
  s_->cv.notify_all();
  s_->drained.wait(l, [&] { return s_->threads == 0; });
}

void ThreadPool::start_thread_locked() {
  ++s_->threads;
  std::thread([s = s_] { worker_loop(s); }).detach();
}

void ThreadPool::post(std::function<void()> job) {
  std::lock_guard<std::mutex> l(s_->m);
  s_->jobs.push_back(std::move(job));
  // Grow when nobody is free to take the job: waiting jobs never starve each other.
  if (s_->idle < s_->jobs.size() && s_->threads < s_->max_threads) start_thread_locked();
  s_->cv.notify_one();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard<std::mutex> l(s_->m);
  return s_->threads;
}

namespace {

void worker_loop(const std::shared_ptr<ThreadPool::Shared>& s) {
  std::unique_lock<std::mutex> l(s->m);
  for (;;) {
    if (s->jobs.empty()) {
      if (s->stopping) break;
      ++s->idle;
      bool woke = s->cv.wait_for(l, s->idle_retire,
                                 [&] { return !s->jobs.empty() || s->stopping; });
      --s->idle;
      if (!woke && s->threads > s->min_threads) break;  // retire an idle extra thread
      continue;
    }
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    l.unlock();
    run_guarded(s->name, job);
    job = nullptr;  // release captures outside the lock
    l.lock();
  }
  --s->threads;
  if (s->threads == 0) s->drained.notify_all();
}

}  // namespace

TaskRuntime::TaskRuntime()
    : workers_("task-worker", std::max(2u, std::thread::hardware_concurrency()), 256),
      blocking_("blocking", 0, 512) {}

TaskRuntime::~TaskRuntime() = default;

void TaskRuntime::spawn(std::function<void()> task) { workers_.post(std::move(task)); }

void TaskRuntime::sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

TaskRuntime& tasks() {
  static TaskRuntime* rt = new TaskRuntime();  // never destroyed: exit is _exit
  return *rt;
}

}  // namespace lv
