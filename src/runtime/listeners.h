#pragma once
// Listeners of window and web-view events. Delivery calls a snapshot of the list taken under
// the lock and runs with the lock released, so a listener may add or remove listeners (even
// itself) without deadlock; a listener removed during a delivery still sees that delivery.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lv::runtime {

template <class Event>
class Listeners {
 public:
  using Fn = std::function<void(const Event&)>;

  std::uint64_t add(Fn fn) {
    std::lock_guard<std::mutex> l(m_);
    auto id = next_++;
    fns_.emplace(id, std::make_shared<Fn>(std::move(fn)));
    return id;
  }
  bool remove(std::uint64_t id) {
    std::lock_guard<std::mutex> l(m_);
    return fns_.erase(id) > 0;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> l(m_);
    return fns_.size();
  }
  void deliver(const Event& e) const {
    std::vector<std::shared_ptr<Fn>> snapshot;
    {
      std::lock_guard<std::mutex> l(m_);
      snapshot.reserve(fns_.size());
      for (auto& [id, fn] : fns_) snapshot.push_back(fn);
    }
    for (auto& fn : snapshot) (*fn)(e);
  }

 private:
  mutable std::mutex m_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Fn>> fns_;
};

}  // namespace lv::runtime
