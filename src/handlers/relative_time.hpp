#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace handlers {

// RFC 3339 with a required zone ("Z" or an offset), fractional seconds allowed. A time the
// system clock cannot hold (before 1678 or after 2261) is refused like malformed text.
std::optional<std::chrono::system_clock::time_point> ParseRFC3339(const std::string& text);

// Indonesian age of a time stamp ("Baru saja", "5 menit yang lalu", ...); the text unchanged
// when it is not RFC 3339.
std::string relativeTime(const std::string& text,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace handlers
