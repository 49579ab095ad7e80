#pragma once
// Waiting for an event in a test: never for a fixed time. A condition is polled until it
// holds, with a deadline far beyond any honest run, so that only a real fault fails it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lv::test {

// Far beyond any honest wait, even on a loaded two-core machine.
inline constexpr std::chrono::seconds kGenerous{60};

// True as soon as `pred` holds; false only when it still does not after `limit`.
template <class Pred>
bool eventually(Pred&& pred, std::chrono::milliseconds limit = kGenerous) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A door a test holds shut: whoever `pass()`es waits until the test `open()`s it (a
// provider that hangs until released). `arrivals()` counts who came, `left()` who went on.
class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> l(m_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
    ++left_;
    cv_.notify_all();
  }
  void open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }
  int arrivals() {
    std::lock_guard<std::mutex> l(m_);
    return arrived_;
  }
  int left() {
    std::lock_guard<std::mutex> l(m_);
    return left_;
  }
  // True once `n` have arrived (false after `limit`).
  bool wait_arrivals(int n, std::chrono::milliseconds limit = kGenerous) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, limit, [&] { return arrived_ >= n; });
  }
  // True once `n` have gone on through the open door (false after `limit`).
  bool wait_left(int n, std::chrono::milliseconds limit = kGenerous) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, limit, [&] { return left_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int arrived_ = 0;
  int left_ = 0;
};

// A clock the test moves itself: each sleep waits until the test lets it end, in the
// order they began, and `asked()` tells the lengths asked for so far.
class HeldClock {
 public:
  void sleep(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> l(m_);
    const std::size_t me = asked_.size();
    asked_.push_back(d);
    cv_.notify_all();
    cv_.wait(l, [&] { return all_ || released_ > me; });
  }
  // Ends the oldest sleep not ended yet (or the next one to begin).
  void release_one() {
    std::lock_guard<std::mutex> l(m_);
    ++released_;
    cv_.notify_all();
  }
  // Ends every sleep, now and later.
  void release_all() {
    std::lock_guard<std::mutex> l(m_);
    all_ = true;
    cv_.notify_all();
  }
  std::vector<std::chrono::milliseconds> asked() {
    std::lock_guard<std::mutex> l(m_);
    return asked_;
  }
  // True once `n` sleeps have begun (false after `limit`).
  bool wait_asked(std::size_t n, std::chrono::milliseconds limit = kGenerous) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, limit, [&] { return asked_.size() >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::chrono::milliseconds> asked_;
  std::size_t released_ = 0;
  bool all_ = false;
};

}  // namespace lv::test
