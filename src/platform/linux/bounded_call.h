#pragma once
// Runs work on the main thread and waits a bounded time for the answer. Work that starts
// after the caller gave up does nothing, so a late answer never acts behind its back.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "core/panic.h"
#include "runtime/main_loop.h"

namespace lv::platform::detail {

template <class R, class F>
std::optional<R> call_bounded(F fn, std::chrono::milliseconds timeout) {
  if (is_main_thread()) return fn();
  struct Shared {
    std::promise<R> p;
    std::atomic<bool> abandoned{false};
  };
  auto s = std::make_shared<Shared>();
  auto fut = s->p.get_future();
  bool sent = runtime::post([s, fn = std::move(fn)]() mutable {
    if (s->abandoned.load()) return;
    try {
      s->p.set_value(fn());
    } catch (...) {
      s->p.set_exception(std::current_exception());
    }
  });
  if (!sent) return std::nullopt;
  if (fut.wait_for(timeout) != std::future_status::ready) {
    s->abandoned = true;
    // The job may have started just before the flag was set: take its answer then.
    if (fut.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      return std::nullopt;
  }
  try {
    return fut.get();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace lv::platform::detail
