#pragma once
#include <chrono>
#include <optional>
#include <cstddef>
#include <string>
#include <vector>

namespace config {

// Applies a .env file to the process environment (its values win). False when the file
// cannot be opened; reading stops silently at a read error or at a line of 64 KiB or more.
bool loadEnv(const std::string& path = ".env");

// The environment value, "" when unset. An empty value counts as unset everywhere.
std::string Getenv(const char* name);

// The built-in NBI address when neither NBI variable is set.
inline constexpr const char* kDefaultNBIURL = "http://127.0.0.1:7557";

// What a ping diagnostic targets when the operator names no host: a public DNS resolver,
// reachable from any subscriber line.
inline constexpr const char* kDefaultPingTarget = "8.8.8.8";

struct Settings {
  std::string nbiURL;
  std::string port;
  std::string redisURL;
  std::string redisPassword;
  std::string databaseURL;
  std::vector<std::string> corsOrigins;
  std::string pingTarget;  // DEFAULT_PING_TARGET
  // Serving limits (see the README's configuration table).
  std::chrono::milliseconds headerTimeout{30'000};
  std::chrono::milliseconds bodyIdleTimeout{60'000};
  std::chrono::milliseconds idleTimeout{120'000};
  std::size_t maxConnections = 0;  // 0: derived from the open-file limit at start
  std::chrono::milliseconds drainTimeout{90'000};
  // Settings whose value could not be read, each as "NAME=value"; the defaults stand for them.
  std::vector<std::string> invalid;
};

// Start-up settings, read once after loadEnv.
Settings LoadSettings();
std::vector<std::string> DefaultCORSOrigins();
// "30s", "500ms", "2m", or a plain number of seconds; nullopt for anything else or a negative.
std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text);
// The CORS list form: split at every comma, items trimmed, empty items kept in place.
std::vector<std::string> ParseOriginList(const std::string& text);

}  // namespace config
