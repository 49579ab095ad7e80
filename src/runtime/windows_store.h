#pragma once
// The runtime's table of windows, owned by the main thread. Access goes through borrows:
// any number of shared borrows, or one exclusive borrow. A conflicting borrow (for example a
// handler that borrows the store exclusively while an outer frame still reads it) is a
// program fault and panics instead of corrupting the table.
#include <map>
#include <optional>
#include <utility>

#include "core/panic.h"
#include "runtime/ids.h"

namespace lv::runtime {

template <class Record>
class WindowsStore {
 public:
  class Shared {
   public:
    explicit Shared(const WindowsStore& s) : s_(&s) {
      if (s.state_ < 0) panic("windows store already borrowed exclusively");
      ++s.state_;
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared() { --s_->state_; }
    const std::map<WindowId, Record>& operator*() const { return s_->table_; }
    const std::map<WindowId, Record>* operator->() const { return &s_->table_; }

   private:
    const WindowsStore* s_;
  };

  class Exclusive {
   public:
    explicit Exclusive(WindowsStore& s) : s_(&s) {
      if (s.state_ != 0) panic("windows store already borrowed");
      s.state_ = -1;
    }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
    ~Exclusive() { s_->state_ = 0; }
    std::map<WindowId, Record>& operator*() const { return s_->table_; }
    std::map<WindowId, Record>* operator->() const { return &s_->table_; }

   private:
    WindowsStore* s_;
  };

  Shared borrow() const { return Shared(*this); }
  Exclusive borrow_mut() { return Exclusive(*this); }

  // Convenience forms that hold the borrow only for the call.
  bool contains(WindowId id) const { return borrow()->count(id) > 0; }
  void insert(WindowId id, Record r) { borrow_mut()->insert_or_assign(id, std::move(r)); }
  std::optional<Record> take(WindowId id) {
    auto t = borrow_mut();
    auto it = t->find(id);
    if (it == t->end()) return std::nullopt;
    Record r = std::move(it->second);
    t->erase(it);
    return r;
  }

 private:
  mutable int state_ = 0;  // > 0 shared borrows, -1 exclusive
  std::map<WindowId, Record> table_;
};

}  // namespace lv::runtime
