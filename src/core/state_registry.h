#pragma once
// Typed shared states: registered once at start, looked up by type by any handler.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "core/panic.h"

namespace lv {

class StateRegistry {
 public:
  // Registers `value` as the state of type T. A second registration of T keeps the
  // first value and returns false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> l(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T, class... A>
  bool emplace(A&&... a) {
    return manage<T>(std::make_shared<T>(std::forward<A>(a)...));
  }

  // The state of type T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The state of type T; a missing state is a programming error.
  template <class T>
  T& get(std::source_location loc = std::source_location::current()) const {
    return *held<T>(loc);  // registered states live as long as the registry
  }

  // The state of type T, held: what is read through it stays alive while the pointer does,
  // even if the registry is cleared meanwhile (a test's tear-down). A missing state is a
  // programming error.
  template <class T>
  std::shared_ptr<T> held(std::source_location loc = std::source_location::current()) const {
    auto p = try_get<T>();
    if (!p) panic(std::string("state not managed: ") + typeid(T).name(), loc);
    return p;
  }

  template <class T>
  bool has() const {
    return try_get<T>() != nullptr;
  }

  void clear() {
    std::lock_guard<std::mutex> l(mutex_);
    states_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The process's registry.
StateRegistry& states();

}  // namespace lv
