// A value, or the error that prevented it.
//
//   result::Result<int64_t> n = read_count(text);
//   if (!n) return n.failure();   // pass the error on
//   use(*n);
//
//   result::Result<> done = window.show();   // success or an error, no value
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace result {

// The error's text is meant to be shown or logged as it is.
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error's text; only when !ok().
  const std::string& error() const {
    assert(!ok());
    return std::get<1>(state_).message;
  }
  // The error as a value, to pass a failure on: `return r.failure();`.
  Error failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const {
    assert(!ok_);
    return error_.message;
  }
  Error failure() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace result
