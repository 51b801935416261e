// Failures as values: an Error carries the message a user sees (and the OS
// error number when the failure came from a system call); Result<T> is a
// value or an Error, Status is success or an Error.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace toolkit {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int os_code = 0)
      : message_(std::move(message)), os_code_(os_code) {}

  // The OS error text: strerror(code) + " (os error N)".
  static Error from_errno(int code);
  // The fixed text for a path that holds a NUL byte.
  static Error nul_in_path();

  const std::string& message() const { return message_; }
  // The errno value, or 0 when the failure did not come from the OS.
  int os_code() const { return os_code_; }

 private:
  std::string message_;
  int os_code_ = 0;
};

// strerror(code) + " (os error N)", the form every user-visible OS error takes.
std::string os_error_text(int code);

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit by design
  static Status Ok() { return Status(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const {
    assert(!ok_);
    return error_;
  }
  const std::string& message() const { return error().message(); }

 private:
  Error error_;
  bool ok_ = true;
};

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return std::get<1>(v_); }
  E&& take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

}  // namespace toolkit
