#pragma once
// A first-in-first-out channel between threads: any number of senders, one receiver.
// Bounded (send waits while full, try_send drops) or unbounded (capacity 0). A receive
// answers nothing once every sender is gone and the queue is empty; a send fails once the
// receiver is gone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace lv::recording {

template <class T>
class Channel {
  struct State {
    std::mutex m;
    std::condition_variable can_recv, can_send;
    std::deque<T> queue;
    std::size_t capacity = 0;
    std::size_t senders = 0;
    bool receiver = true;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { add(); }
    Sender(const Sender& o) : s_(o.s_) { add(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { reset(); }
    void reset() {
      if (!s_) return;
      {
        std::lock_guard l(s_->m);
        --s_->senders;
      }
      s_->can_recv.notify_all();
      s_.reset();
    }
    explicit operator bool() const { return s_ != nullptr; }
    // False when the receiver is gone (the value is dropped).
    bool send(T v) {
      if (!s_) return false;
      std::unique_lock l(s_->m);
      s_->can_send.wait(
          l, [&] { return !s_->receiver || s_->capacity == 0 || s_->queue.size() < s_->capacity; });
      if (!s_->receiver) return false;
      s_->queue.push_back(std::move(v));
      l.unlock();
      s_->can_recv.notify_one();
      return true;
    }

    enum class Offer {
      Sent,
      Full,
      Closed
    };
    // As try_send, but `v` is moved from only when it is sent (a refused value stays the
    // caller's, to be used again).
    Offer try_send_or_keep(T& v) {
      if (!s_) return Offer::Closed;
      std::unique_lock l(s_->m);
      if (!s_->receiver) return Offer::Closed;
      if (s_->capacity != 0 && s_->queue.size() >= s_->capacity) return Offer::Full;
      s_->queue.push_back(std::move(v));
      l.unlock();
      s_->can_recv.notify_one();
      return Offer::Sent;
    }
    // Never waits: a full channel or a gone receiver drops the value.
    Offer try_send(T v) { return try_send_or_keep(v); }

   private:
    void add() {
      if (!s_) return;
      std::lock_guard l(s_->m);
      ++s_->senders;
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!s_) return;
      {
        std::lock_guard l(s_->m);
        s_->receiver = false;
        s_->queue.clear();
      }
      s_->can_send.notify_all();
    }
    // Waits for the next value; nothing once every sender is gone and the queue is empty.
    std::optional<T> recv() {
      std::unique_lock l(s_->m);
      s_->can_recv.wait(l, [&] { return !s_->queue.empty() || s_->senders == 0; });
      return pop(l);
    }

    enum class Wait {
      Value,
      Timeout,
      Closed
    };
    // Waits at most `timeout` for the next value.
    Wait recv_for(std::chrono::milliseconds timeout, std::optional<T>& out) {
      std::unique_lock l(s_->m);
      if (!s_->can_recv.wait_for(l, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; }))
        return Wait::Timeout;
      out = pop(l);
      return out ? Wait::Value : Wait::Closed;
    }
    // The next value when one is waiting, without waiting.
    std::optional<T> try_recv() {
      std::unique_lock l(s_->m);
      return pop(l);
    }

   private:
    // The front value (none when empty); releases the lock and wakes a waiting sender.
    std::optional<T> pop(std::unique_lock<std::mutex>& l) {
      if (s_->queue.empty()) return std::nullopt;
      T v = std::move(s_->queue.front());
      s_->queue.pop_front();
      l.unlock();
      s_->can_send.notify_one();
      return v;
    }

    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make(std::size_t capacity) {
    auto s = std::make_shared<State>();
    s->capacity = capacity;
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace lv::recording
