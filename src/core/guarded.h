#pragma once
// A value behind a mutex. A lock whose holder unwound (a panic or an exception) marks the
// value poisoned: later holders can tell that the data may be half-updated.
#include <exception>
#include <mutex>
#include <utility>

namespace lv {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  template <class... A>
  explicit Guarded(std::in_place_t, A&&... a) : value_(std::forward<A>(a)...) {}
  explicit Guarded(T v) : value_(std::move(v)) {}

  class Lock {
   public:
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // True when an earlier holder unwound while holding the lock.
    bool poisoned() const { return owner_->poisoned_; }
    Lock(Lock&& o) noexcept
        : owner_(o.owner_), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {
      o.owner_ = nullptr;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_ = true;
    }

   private:
    friend class Guarded;
    Lock(Guarded* g, std::unique_lock<std::mutex> l)
        : owner_(g), lock_(std::move(l)), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Lock lock() { return Lock(this, std::unique_lock<std::mutex>(mutex_)); }

  // A copy of the value, taken under the lock.
  T get() {
    auto l = lock();
    return *l;
  }
  void set(T v) {
    auto l = lock();
    *l = std::move(v);
  }
  bool poisoned() {
    std::lock_guard<std::mutex> l(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace lv
