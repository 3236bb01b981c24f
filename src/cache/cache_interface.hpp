#pragma once
#include <chrono>
#include <string>

#include "common/asio.hpp"
#include "common/json_text.hpp"
#include "common/result.hpp"

namespace cache {

// A pure accelerator: callers treat every Get error as a miss and ignore Set/Delete errors.
// Values are stored as JSON text.
class CacheInterface {
 public:
  virtual ~CacheInterface() = default;
  // The stored value decoded from its JSON text; an error when absent, unreadable or undecodable.
  virtual awaitable<Result<json>> Get(std::string key) = 0;
  virtual awaitable<Result<void>> Set(std::string key, json value, std::chrono::seconds ttl) = 0;
  // The stored JSON text itself, for a caller that reads it without a json tree; the same
  // errors as Get, an undecodable value included. This fallback writes Get's value out.
  virtual awaitable<Result<std::string>> GetText(std::string key) {
    auto value = co_await Get(std::move(key));
    if (!value) co_return Fail(value.error());
    co_return JSONText(*value);
  }
  // Stores text that is already the JSON text Set would store; spares a caller that holds
  // the text a decode. This fallback decodes it and stores it through Set.
  virtual awaitable<Result<void>> SetText(std::string key, std::string text, std::chrono::seconds ttl) {
    json value;
    try {
      value = json::parse(text);
    } catch (const std::exception& e) {
      co_return Fail(e.what());
    }
    co_return co_await Set(std::move(key), std::move(value), ttl);
  }
  virtual awaitable<Result<void>> Delete(std::string key) = 0;
  // Whether the backing server answers now (readiness probes); never blocks the caller's thread.
  virtual awaitable<Result<void>> Check() { co_return Ok(); }
};

// The error text of a Get for a key that is not stored, as opposed to a failing server.
inline constexpr const char* kCacheMiss = "redis: nil";

}  // namespace cache
