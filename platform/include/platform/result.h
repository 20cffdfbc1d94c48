// Errors as values: a small result type for calls whose caller must handle failure.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// Reports failure as a value to be tested, not as an exception. Result holds either a value or an
// Error, while Status holds an Error only after a failure. Both convert implicitly from Error, so
// a function can return one directly.
struct Error {
  std::string message;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error e) : v_(std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Throws std::bad_variant_access when an Error is held, so test ok() first.
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Result without a value.
class Status {
 public:
  Status() = default;
  Status(Error e) : err_(std::move(e)) {}
  static Status success() { return {}; }

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Dereferencing the empty optional of a success is undefined; call this only when ok() is false.
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

}  // namespace platform
