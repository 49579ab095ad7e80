/*
 * Keeps a mutex-guarded queue of jobs and exposes it to GLib as an event source. Any thread may
 * post; the main loop finds the queue non-empty in prepare or check and runs one job per dispatch.
 * Jobs are run and dropped outside the lock, so they may post or query the queue themselves.
 */
#include "runtime/main_loop.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace lv::runtime {

namespace {

struct Queue {
  std::mutex m;
  std::deque<Job> jobs;
  bool closed = false;
  GSource* source = nullptr;
};

Queue& q() {
  static Queue* queue = new Queue();  // lives as long as the process
  return *queue;
}

std::optional<Job> pop() {
  auto& s = q();
  std::lock_guard<std::mutex> l(s.m);
  if (s.jobs.empty()) return std::nullopt;
  // The job is moved out under the lock and run by the caller after the lock is released, so a
  // running job can post more work.
  Job j = std::move(s.jobs.front());
  s.jobs.pop_front();
  return j;
}

// The timeout of -1 lets the poll sleep without limit; post() wakes it when work arrives.
gboolean queue_prepare(GSource*, gint* timeout) {
  *timeout = -1;
  auto& s = q();
  std::lock_guard<std::mutex> l(s.m);
  return !s.jobs.empty();
}

gboolean queue_check(GSource*) {
  auto& s = q();
  std::lock_guard<std::mutex> l(s.m);
  return !s.jobs.empty();
}

gboolean queue_dispatch(GSource*, GSourceFunc, gpointer) {
  // One job per dispatch keeps input and redraws flowing between jobs.
  if (auto j = pop()) run_guarded("main-loop job", *j);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_funcs = {queue_prepare, queue_check, queue_dispatch, nullptr, nullptr, nullptr};

}  // namespace

void attach_main_loop() {
  set_main_thread();
  auto& s = q();
  std::lock_guard<std::mutex> l(s.m);
  if (s.source) return;
  s.closed = false;
  s.source = g_source_new(&g_funcs, sizeof(GSource));
  g_source_set_priority(s.source, G_PRIORITY_DEFAULT);
  g_source_set_name(s.source, "lumivane-runtime-queue");
  // A job may run a nested loop (a modal dialog); queued work must still flow meanwhile.
  g_source_set_can_recurse(s.source, TRUE);
  g_source_attach(s.source, g_main_context_default());
}

void close_main_loop() {
  std::deque<Job> dropped;
  {
    auto& s = q();
    std::lock_guard<std::mutex> l(s.m);
    s.closed = true;
    dropped.swap(s.jobs);
  }
  // Dropping the jobs outside the lock breaks their promises: waiters get an error.
}

bool main_loop_closed() {
  auto& s = q();
  std::lock_guard<std::mutex> l(s.m);
  return s.closed;
}

bool main_loop_attached() {
  auto& s = q();
  std::lock_guard<std::mutex> l(s.m);
  return s.source && !s.closed;
}

bool post(Job job) {
  auto& s = q();
  {
    std::lock_guard<std::mutex> l(s.m);
    // Checking and pushing under one lock ensures that no job slips in after close_main_loop has
    // emptied the queue.
    if (s.closed) return false;
    s.jobs.push_back(std::move(job));
  }
  g_main_context_wakeup(g_main_context_default());
  return true;
}

bool post_or_run(Job job) {
  // Inline work overtakes jobs already queued. Once the queue is closed, the main thread falls
  // through to post(), which refuses the job.
  if (is_main_thread() && !main_loop_closed()) {
    run_guarded("main-loop job", job);
    return true;
  }
  return post(std::move(job));
}

std::size_t drain_for_test() {
  std::size_t n = 0;
  // Jobs posted by the running jobs are drained and counted as well.
  while (auto j = pop()) {
    run_guarded("main-loop job", *j);
    ++n;
  }
  return n;
}

std::size_t queued_for_test() {
  auto& s = q();
  std::lock_guard<std::mutex> l(s.m);
  return s.jobs.size();
}

void reopen_for_test() {
  auto& s = q();
  std::lock_guard<std::mutex> l(s.m);
  s.closed = false;
}

}  // namespace lv::runtime
