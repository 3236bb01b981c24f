/*
 * Loads process configuration. loadEnv copies KEY=VALUE lines of a file into the environment, and
 * LoadSettings then reads the environment into a Settings value, falling back to built-in defaults
 * for unset or empty variables. Duration and connection-count values that do not parse keep their
 * default and are recorded in Settings::invalid as "NAME=value" for the caller to report.
 * ParseDuration and ParseOriginList are the parsers those settings use.
 */
#include "config/env.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>

#ifndef ACSGATE_LAN_ORIGIN
// The deployment's LAN front end; override at build time with -DACSGATE_LAN_ORIGIN=...
#define ACSGATE_LAN_ORIGIN "http://192.168.1.10:3000"
#endif

namespace config {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

constexpr std::size_t kMaxLine = 64 * 1024;

}  // namespace

bool loadEnv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::string line;
  while (true) {
    line.clear();
    bool gotNewline = false;
    char c;
    // A line of 64 KiB or more (line break not counted) ends the reading.
    while (in.get(c)) {
      if (c == '\n') {
        gotNewline = true;
        break;
      }
      line += c;
      // Returns true rather than false, and the lines applied before this one stay in the
      // environment.
      if (line.size() >= kMaxLine) return true;
    }
    // End of file with no pending characters; a last line without a line break is still applied
    // below.
    if (!gotNewline && line.empty()) break;
    std::string t = trim(line);
    // Blank lines, lines starting with '#' and lines without '=' are skipped; "A = b c " sets A to
    // "b c".
    if (!t.empty() && t[0] != '#') {
      auto eq = t.find('=');
      if (eq != std::string::npos) {
        std::string key = trim(std::string_view(t).substr(0, eq));
        std::string value = trim(std::string_view(t).substr(eq + 1));
        // Overwrite flag 1 makes the file's value replace one already in the environment.
        if (!key.empty()) ::setenv(key.c_str(), value.c_str(), 1);
      }
    }
    if (!gotNewline) break;
  }
  return true;
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::vector<std::string> DefaultCORSOrigins() {
  return {"http://localhost:3000", "http://127.0.0.1:3000", ACSGATE_LAN_ORIGIN};
}

std::vector<std::string> ParseOriginList(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto comma = text.find(',', start);
    // Splits "a, ,b" into "a", "" and "b"; text without a comma gives one item.
    out.push_back(trim(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // At most nine digits keeps n below 10^9, so n*60'000 fits in long long; a leading sign gives i
  // == 0 and is rejected.
  if (i == 0 || i > 9) return std::nullopt;
  long long n = std::stoll(text.substr(0, i));
  std::string unit = text.substr(i);
  // A bare number is seconds: "45" gives 45'000 ms and "2m" gives 120'000 ms; any other suffix,
  // such as "1h" or "5 s", is rejected.
  if (unit.empty() || unit == "s") return std::chrono::milliseconds(n * 1000);
  if (unit == "ms") return std::chrono::milliseconds(n);
  if (unit == "m") return std::chrono::milliseconds(n * 60'000);
  return std::nullopt;
}

namespace {

void durationSetting(const char* name, std::chrono::milliseconds& out, std::vector<std::string>& invalid) {
  std::string v = Getenv(name);
  // An empty value leaves the default in place and is not recorded as invalid.
  if (v.empty()) return;
  if (auto d = ParseDuration(v)) out = *d;
  else invalid.push_back(std::string(name) + "=" + v);
}

}  // namespace

Settings LoadSettings() {
  Settings s;
  s.nbiURL = Getenv("GENIEACS_NBI_URL");
  // GENIEACS_NBI_URL takes precedence; GENIEACS_URL is used only when the first is empty.
  if (s.nbiURL.empty()) s.nbiURL = Getenv("GENIEACS_URL");
  if (s.nbiURL.empty()) s.nbiURL = kDefaultNBIURL;
  s.port = Getenv("PORT");
  if (s.port.empty()) s.port = "8080";
  s.redisURL = Getenv("REDIS_URL");
  s.redisPassword = Getenv("REDIS_PASSWORD");
  s.databaseURL = Getenv("DATABASE_URL");
  auto cors = Getenv("CORS_ALLOWED_ORIGINS");
  s.corsOrigins = cors.empty() ? DefaultCORSOrigins() : ParseOriginList(cors);
  s.pingTarget = Getenv("DEFAULT_PING_TARGET");
  if (s.pingTarget.empty()) s.pingTarget = kDefaultPingTarget;
  durationSetting("HTTP_HEADER_TIMEOUT", s.headerTimeout, s.invalid);
  durationSetting("HTTP_BODY_IDLE_TIMEOUT", s.bodyIdleTimeout, s.invalid);
  durationSetting("HTTP_IDLE_TIMEOUT", s.idleTimeout, s.invalid);
  durationSetting("SHUTDOWN_DRAIN_TIMEOUT", s.drainTimeout, s.invalid);
  if (auto v = Getenv("HTTP_MAX_CONNECTIONS"); !v.empty()) {
    std::size_t n = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    // The whole value must be digits: "12x" and "-1" both fail and land in invalid, leaving
    // maxConnections at 0.
    if (r.ec == std::errc() && r.ptr == v.data() + v.size()) s.maxConnections = n;
    else s.invalid.push_back("HTTP_MAX_CONNECTIONS=" + v);
  }
  return s;
}

}  // namespace config
