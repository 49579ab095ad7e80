#include "core/task_runtime.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/background.h"
#include "core/panic.h"

namespace lv {

struct ThreadPool::Shared {
  std::string name;
  Limits limits;
  mutable std::mutex m;
  std::condition_variable cv;       // jobs for the threads
  std::condition_variable watch;    // the stall watcher
  std::condition_variable drained;  // the last thread has ended
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t peak = 0;
  std::size_t idle = 0;
  std::uint64_t started = 0;  // jobs taken so far: the watcher's sign of progress
  bool watcher = false;
  bool stopping = false;

  void start_thread_locked(const std::shared_ptr<Shared>& self);
  void start_watcher_locked(const std::shared_ptr<Shared>& self);
  bool stalled_locked() const { return !jobs.empty() && idle == 0 && threads < limits.max; }
};

namespace {

void worker_loop(const std::shared_ptr<ThreadPool::Shared>& s) {
  std::unique_lock<std::mutex> l(s->m);
  for (;;) {
    if (s->jobs.empty()) {
      if (s->stopping) break;
      ++s->idle;
      bool woke = s->cv.wait_for(l, s->limits.idle_retire,
                                 [&] { return !s->jobs.empty() || s->stopping; });
      --s->idle;
      if (!woke && s->threads > s->limits.keep) break;  // retire an idle extra thread
      continue;
    }
    auto job = std::move(s->jobs.front());
    s->jobs.pop_front();
    ++s->started;
    // Every thread is now taken with work still queued: the watcher judges progress.
    if (s->idle == 0 && !s->jobs.empty()) s->watch.notify_one();
    l.unlock();
    run_guarded(s->name, job);
    job = nullptr;  // release captures outside the lock
    l.lock();
  }
  --s->threads;
  if (s->threads == 0) s->drained.notify_all();
}

// Adds threads while every thread is taken and no job has started for a stall interval:
// the running jobs are blocked (on each other, a dialog, a device), so only a new thread
// moves the queue. Short jobs keep `started` moving and so add nothing.
void watch_loop(const std::shared_ptr<ThreadPool::Shared>& s) {
  std::unique_lock<std::mutex> l(s->m);
  for (;;) {
    s->watch.wait(l, [&] { return s->stalled_locked() || (s->stopping && s->threads == 0); });
    if (s->stopping && s->threads == 0) break;
    std::uint64_t before = s->started;
    s->watch.wait_for(l, s->limits.stall, [&] { return s->stopping && s->threads == 0; });
    if (s->started != before || !s->stalled_locked()) continue;
    // A long stall adds a share of the pool at once, so hundreds of waiting jobs get their
    // threads in a few intervals.
    std::size_t add = std::max<std::size_t>(1, s->threads / 8);
    add = std::min({add, s->jobs.size(), s->limits.max - s->threads});
    for (std::size_t i = 0; i < add; ++i) s->start_thread_locked(s);
  }
  s->watcher = false;
}

}  // namespace

void ThreadPool::Shared::start_thread_locked(const std::shared_ptr<Shared>& self) {
  ++threads;
  peak = std::max(peak, threads);
  std::thread([self] { worker_loop(self); }).detach();
}

void ThreadPool::Shared::start_watcher_locked(const std::shared_ptr<Shared>& self) {
  if (watcher || limits.max <= limits.eager) return;
  watcher = true;
  std::thread([self] { watch_loop(self); }).detach();
}

ThreadPool::ThreadPool(std::string name, Limits limits) : s_(std::make_shared<Shared>()) {
  s_->name = std::move(name);
  limits.eager = std::max<std::size_t>({limits.eager, limits.keep, 1});
  limits.max = std::max(limits.max, limits.eager);
  s_->limits = limits;
  std::lock_guard<std::mutex> l(s_->m);
  for (std::size_t i = 0; i < limits.keep; ++i) s_->start_thread_locked(s_);
}

ThreadPool::ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle_retire)
    : ThreadPool(std::move(name), Limits{min_threads, min_threads, max_threads,
                                         std::chrono::milliseconds(2), idle_retire}) {}

ThreadPool::~ThreadPool() {
  std::unique_lock<std::mutex> l(s_->m);
  s_->stopping = true;
  s_->cv.notify_all();
  s_->watch.notify_all();
  s_->drained.wait(l, [&] { return s_->threads == 0; });
  s_->watch.notify_all();
}

void ThreadPool::post(std::function<void()> job) {
  std::lock_guard<std::mutex> l(s_->m);
  s_->jobs.push_back(std::move(job));
  if (s_->idle >= s_->jobs.size()) {
    s_->cv.notify_one();
    return;
  }
  // Nobody is free for this job: a new thread up to the eager count, else the watcher.
  if (s_->threads < s_->limits.eager) s_->start_thread_locked(s_);
  else s_->start_watcher_locked(s_);
  s_->cv.notify_one();
  s_->watch.notify_one();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard<std::mutex> l(s_->m);
  return s_->threads;
}

std::size_t ThreadPool::peak_thread_count() const {
  std::lock_guard<std::mutex> l(s_->m);
  return s_->peak;
}

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::size_t(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t TaskRuntime::worker_count() { return std::max<std::size_t>(2, usable_cores()); }

// Blocking jobs may wait for each other in any number: the pool has no practical ceiling,
// and the stall rule keeps it small when they do not.
TaskRuntime::TaskRuntime()
    : workers_("task-worker", ThreadPool::Limits{worker_count(), worker_count(), worker_count()}),
      blocking_("blocking", ThreadPool::Limits{0, worker_count(), 16'384}) {}

TaskRuntime::~TaskRuntime() = default;

void TaskRuntime::spawn(std::function<void()> task) { workers_.post(std::move(task)); }

namespace {
std::mutex sleeper_mutex;
std::function<void(std::chrono::milliseconds)> sleeper;
}  // namespace

void TaskRuntime::sleep_for(std::chrono::milliseconds d) {
  std::function<void(std::chrono::milliseconds)> s;
  {
    std::lock_guard<std::mutex> l(sleeper_mutex);
    s = sleeper;
  }
  if (s) return s(d);
  std::this_thread::sleep_for(d);
}

void TaskRuntime::set_sleeper(std::function<void(std::chrono::milliseconds)> s) {
  std::lock_guard<std::mutex> l(sleeper_mutex);
  sleeper = std::move(s);
}

TaskRuntime& tasks() {
  static TaskRuntime* rt = new TaskRuntime();  // never destroyed: exit is _exit
  return *rt;
}

namespace {

// Shared with the pool's jobs, which may outlive the call: `work` is only reached through an
// index below `count`, and the caller is still waiting while any such index runs.
struct Fanout {
  std::atomic<std::size_t> next{0};
  std::size_t count = 0;
  const std::function<void(std::size_t)>* work = nullptr;
  std::mutex m;
  std::condition_variable all_done;
  std::size_t done = 0;

  void take_part() {
    std::size_t mine = 0;
    for (std::size_t i; (i = next.fetch_add(1)) < count; ++mine) {
      try {
        (*work)(i);
      } catch (...) {
      }
    }
    if (mine == 0) return;
    std::lock_guard<std::mutex> l(m);
    done += mine;
    if (done == count) all_done.notify_all();
  }
};

}  // namespace

void parallel_for(std::size_t count, std::size_t helpers, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  // Background work keeps to its own thread.
  helpers = background::this_thread_is_background() ? 0 : std::min(helpers, count - 1);
  if (helpers == 0) {
    for (std::size_t i = 0; i < count; ++i) {
      try {
        work(i);
      } catch (...) {
      }
    }
    return;
  }
  auto f = std::make_shared<Fanout>();
  f->count = count;
  f->work = &work;
  for (std::size_t h = 0; h < helpers; ++h) tasks().workers().post([f] { f->take_part(); });
  f->take_part();
  std::unique_lock<std::mutex> l(f->m);
  f->all_done.wait(l, [&] { return f->done == f->count; });
}

}  // namespace lv
