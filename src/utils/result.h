#pragma once
// A value or a failure: how calls that can fail report it, down to the
// platform layer. The failure is a short error text unless a caller needs to
// tell failures apart (then `E` says how); `Result<void>` is the form for
// calls that answer nothing but success.

#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zembro_lib::utils {

struct Error {
  std::string message;
};

template <typename T, typename E = Error>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const E& failure() const { return std::get<1>(state_); }
  const std::string& error() const
    requires std::same_as<E, Error>
  {
    return failure().message;
  }

 private:
  std::variant<T, E> state_;
};

template <typename E>
class Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const E& failure() const { return error_.value(); }
  const std::string& error() const
    requires std::same_as<E, Error>
  {
    return failure().message;
  }

 private:
  std::optional<E> error_;
};

}  // namespace zembro_lib::utils
