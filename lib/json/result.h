// A value or the text of the error that prevented it.
//
//   json::Result<int64_t> n = json::read_i64(value);
//   if (!n) return n.error();   // "invalid type: string \"5\", expected i64"
//   use(*n);
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace json {

// A reading failure. The text is meant to be shown or logged as it is.
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

template <class T>
class Result {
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

  // The error text; only when !ok().
  const std::string& error() const {
    assert(!ok());
    return std::get<1>(state_).text;
  }
  // The error as a value, to pass a failure on: `return r.failure();`.
  Error failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// The outcome of a reading step that produces nothing but may fail.
using Status = std::optional<Error>;

}  // namespace json
