#pragma once
// A value or an error text: the shape of every command body's outcome, and of whatever
// else can fail.
#include <optional>
#include <string>
#include <utility>

namespace lv {

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <class T>
class Result {
 public:
  Result(T v) : value_(std::move(v)) {}  // NOLINT: implicit on purpose
  Result(Error e) : error_(std::move(e.text)) {}  // NOLINT
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

// Success or an error text.
class Status {
 public:
  Status() = default;
  Status(Error e) : error_(std::move(e.text)) {}  // NOLINT
  static Status success() { return Status(); }
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // Empty on success, as Result's.
  const std::string& error() const {
    static const std::string none;
    return error_ ? *error_ : none;
  }

 private:
  std::optional<std::string> error_;
};

// Success or an error of type E, which carries more than a text (a kind callers choose
// their own texts by).
template <class E>
class StatusOf {
 public:
  StatusOf() = default;
  StatusOf(E e) : error_(std::move(e)) {}  // NOLINT: implicit on purpose
  static StatusOf success() { return StatusOf(); }
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // Only when !ok().
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

}  // namespace lv
