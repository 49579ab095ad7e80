#pragma once
// The runtime message channel: one FIFO of work for the main thread (the thread that runs
// the GLib main loop), drained by a GLib source. Work sent from the main thread runs inline;
// from any other thread it is queued. Once the loop has ended the queue is closed and every
// queued job is dropped, so waiters fail instead of hanging.
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "core/panic.h"

namespace lv::runtime {

using Job = std::function<void()>;

// Attaches the queue to the default GLib main context; call on the main thread before the
// loop runs. Marks the calling thread as the main thread.
void attach_main_loop();
// Closes the queue and drops queued jobs (when the loop ends). Later sends are refused.
void close_main_loop();
bool main_loop_closed();
// True between attach_main_loop and close_main_loop.
bool main_loop_attached();

// Queues a job; false (the job handed back, i.e. dropped) when the queue is closed.
bool post(Job job);
// Runs inline on the main thread, else posts; false when it could not be posted.
bool post_or_run(Job job);

// Raised by call() when the job cannot be sent or its answer never comes.
struct SendError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs fn on the main thread and waits for its result. On the main thread it runs inline.
// "failed to send message" when the queue is closed; "failed to receive message" when the
// job was dropped unanswered.
template <class F>
auto call(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (is_main_thread()) return fn();
  auto p = std::make_shared<std::promise<R>>();
  auto fut = p->get_future();
  // The job owns the only reference to the promise: a dropped job breaks it, and the
  // waiter below gets "failed to receive message" instead of waiting forever.
  bool sent = post([p = std::move(p), f = std::forward<F>(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        p->set_value();
      } else {
        p->set_value(f());
      }
    } catch (...) {
      p->set_exception(std::current_exception());
    }
  });
  if (!sent) throw SendError("failed to send message");
  try {
    return fut.get();
  } catch (const std::future_error&) {
    throw SendError("failed to receive message");
  }
}

// For tests without a GLib loop: runs every queued job on the calling thread.
std::size_t drain_for_test();
// For tests: the number of queued jobs, and reopening a closed queue.
std::size_t queued_for_test();
void reopen_for_test();

}  // namespace lv::runtime
