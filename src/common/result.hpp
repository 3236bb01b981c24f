#pragma once
#include <expected>
#include <string>
#include <utility>

// An error travels as its message text; callers wrap it in their own fixed text.
struct Error {
  std::string message;
  // Set by the NBI transport when the failure happened before any reply arrived
  // (connect, send, read, time-out), which some callers report differently.
  bool transport = false;
  const std::string& what() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error{std::move(message)}); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// Result<void> success value.
inline Result<void> Ok() { return {}; }
