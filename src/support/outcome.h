// The result of a call that gives a value or fails: the one result type at
// module boundaries. The error is a text unless a caller needs more than the
// text (E). A call without a value returns std::optional<std::string> instead:
// the error text, or nothing.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tessaran {

// What `fail(error)` gives: turns into a failed Outcome of any value type.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}
inline Failure<std::string> fail(const char* error) { return {error}; }

template <class T, class E = std::string>
class Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Outcome(Failure<F> failed) : error_(std::move(failed.error)) {}  // NOLINT: implicit by design
  static Outcome failure(E error) { return Outcome(Failure<E>{std::move(error)}); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T take() { return std::move(*value_); }
  const E& error() const { return error_; }
  // The value or the error when there is one, else nullptr.
  T* value_if() { return ok() ? &*value_ : nullptr; }
  const T* value_if() const { return ok() ? &*value_ : nullptr; }
  const E* error_if() const { return ok() ? nullptr : &error_; }

 private:
  std::optional<T> value_;
  E error_{};
};

}  // namespace tessaran
