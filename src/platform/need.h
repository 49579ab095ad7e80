#pragma once
// A facility the program must be given: it has no default constructor and is never null,
// so a platform or an area's needs that leave one out do not compile, and a null one given
// at run time stops the start at once instead of failing later at its first use.
#include <concepts>
#include <memory>
#include <source_location>
#include <string>
#include <typeinfo>

#include "core/panic.h"

namespace lv::platform {

template <class T>
class Need {
 public:
  template <class U>
    requires std::convertible_to<U*, T*>
  Need(std::shared_ptr<U> p, std::source_location loc = std::source_location::current()) : p_(std::move(p)) {
    if (!p_) panic(std::string("a needed facility was given as null: ") + typeid(T).name(), loc);
  }
  template <class U>
    requires std::convertible_to<U*, T*>
  Need(const Need<U>& other) : p_(other.share()) {}

  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  T* get() const { return p_.get(); }
  const std::shared_ptr<T>& share() const { return p_; }

 private:
  std::shared_ptr<T> p_;
};

}  // namespace lv::platform
