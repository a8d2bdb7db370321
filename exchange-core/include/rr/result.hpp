#pragma once
// Value-or-ExchangeError, the return type of every core operation.
#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "rr/error.hpp"
#include "rr/fault.hpp"

namespace rr {

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, ExchangeError>);
  std::variant<T, ExchangeError> v_;

  // Converts to T{} straight into the place it initialises.
  struct Fresh {
    operator T() const { return T{}; }  // NOLINT(google-explicit-constructor)
  };

 public:
  using value_type = T;
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  Result(const ExchangeError& e) : v_(std::in_place_index<1>, e) {}
  Result(ExchangeError&& e) : v_(std::in_place_index<1>, std::move(e)) {}
  // A default value built where it stays, for a reader to fill in place.
  // Built as T{} builds it, member by member: T() clears the whole object
  // first, on a wide record of texts with a slow-starting string store.
  explicit Result(std::in_place_t) : v_(std::in_place_index<0>, Fresh{}) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, ExchangeError> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& u) : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    check_value();
    return *std::get_if<0>(&v_);
  }
  const T& value() const& {
    check_value();
    return *std::get_if<0>(&v_);
  }
  T&& value() && {
    check_value();
    return std::move(*std::get_if<0>(&v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  ExchangeError& error() & {
    check_error();
    return *std::get_if<1>(&v_);
  }
  const ExchangeError& error() const& {
    check_error();
    return *std::get_if<1>(&v_);
  }
  ExchangeError&& error() && {
    check_error();
    return std::move(*std::get_if<1>(&v_));
  }

 private:
  void check_value() const {
    if (v_.index() != 0) throw Fault("result holds an error where a value was required");
  }
  void check_error() const {
    if (v_.index() != 1) throw Fault("result holds a value where an error was required");
  }
};

// Success or an error.
class [[nodiscard]] Status {
  std::optional<ExchangeError> e_;

 public:
  // Provided, not defaulted: `return {}` would otherwise zero the whole
  // error's room first, on every success.
  Status() : e_() {}  // NOLINT(modernize-use-equals-default)
  Status(const ExchangeError& e) : e_(e) {}
  Status(ExchangeError&& e) : e_(std::move(e)) {}
  static Status success() { return {}; }
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  ExchangeError& error() & {
    if (!e_) throw Fault("status holds no error");
    return *e_;
  }
  const ExchangeError& error() const& {
    if (!e_) throw Fault("status holds no error");
    return *e_;
  }
  ExchangeError&& error() && {
    if (!e_) throw Fault("status holds no error");
    return std::move(*e_);
  }
};

inline Status ok_status() { return {}; }

}  // namespace rr

// Early return of the error of a Result or Status expression.
#define RR_TRY_STATUS(expr)                           \
  do {                                                \
    auto _rr_s = (expr);                              \
    if (!_rr_s.ok()) return std::move(_rr_s).error(); \
  } while (0)

// `RR_TRY(auto x, expr);` binds the value or returns the error.
#define RR_CONCAT_(a, b) a##b
#define RR_CONCAT(a, b) RR_CONCAT_(a, b)
#define RR_TRY(decl, expr) RR_TRY_IMPL_(decl, expr, RR_CONCAT(_rr_r_, __LINE__))
// NOLINTBEGIN(bugprone-macro-parentheses): `decl` is a declaration, `tmp` a name.
#define RR_TRY_IMPL_(decl, expr, tmp)           \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
