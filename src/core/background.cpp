#include "core/background.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lv::background {
namespace {

struct Road {
  std::mutex m;
  std::condition_variable clear;
  std::size_t captures = 0;
  std::uint64_t road_id = 0;  // counts the times the road became busy
  std::size_t waiting = 0;
};

Road& road() {
  static auto* r = new Road();  // used by detached threads until exit
  return *r;
}

thread_local int t_depth = 0;
// The busy spell this thread already waited out its limit for: it does not wait for it again.
thread_local std::uint64_t t_gave_up = 0;

}  // namespace

void capture_started() {
  auto& r = road();
  std::lock_guard<std::mutex> l(r.m);
  if (r.captures++ == 0) ++r.road_id;
}

void capture_ended() {
  auto& r = road();
  {
    std::lock_guard<std::mutex> l(r.m);
    if (r.captures == 0 || --r.captures > 0) return;
  }
  r.clear.notify_all();
}

bool capture_active() {
  auto& r = road();
  std::lock_guard<std::mutex> l(r.m);
  return r.captures > 0;
}

Scope::Scope() { ++t_depth; }
Scope::~Scope() { --t_depth; }

bool this_thread_is_background() { return t_depth > 0; }

bool yield_to_capture(std::chrono::milliseconds limit) {
  if (t_depth == 0) return false;
  auto& r = road();
  std::unique_lock<std::mutex> l(r.m);
  if (r.captures == 0 || t_gave_up == r.road_id) return false;
  ++r.waiting;
  if (!r.clear.wait_for(l, limit, [&] { return r.captures == 0; })) t_gave_up = r.road_id;
  --r.waiting;
  return true;
}

std::size_t waiting_threads() {
  auto& r = road();
  std::lock_guard<std::mutex> l(r.m);
  return r.waiting;
}

}  // namespace lv::background
