#pragma once
#include <chrono>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace logger {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

struct Attr {
  std::string key;
  std::string value;
};

// Reads DEBUG_MODE ("true" exactly: debug level with source locations) and installs the
// process-wide text logger on standard output. Call before anything is logged.
void InitLogger();

// Tests redirect records here; nullptr restores standard output.
void SetSink(std::function<void(std::string_view line)> sink);
// Tests may force the level without touching the environment.
void SetDebug(bool on);
bool DebugEnabled();

void Log(Level level, std::string_view msg, std::vector<Attr> attrs = {},
         std::source_location loc = std::source_location::current());
void Debug(std::string_view msg, std::vector<Attr> attrs = {},
           std::source_location loc = std::source_location::current());
void Info(std::string_view msg, std::vector<Attr> attrs = {},
          std::source_location loc = std::source_location::current());
void Warn(std::string_view msg, std::vector<Attr> attrs = {},
          std::source_location loc = std::source_location::current());
void Error(std::string_view msg, std::vector<Attr> attrs = {},
           std::source_location loc = std::source_location::current());
// A whole line formatted by the caller (start-up and store messages): an INFO record.
void Plain(std::string_view text, std::source_location loc = std::source_location::current());

// One record as text, without the line feed. `now` is the record time.
std::string FormatRecord(std::chrono::system_clock::time_point now, Level level, std::string_view msg,
                         const std::vector<Attr>& attrs, const std::source_location* loc);
// A value written bare, or quoted with escapes when empty or holding a space, quote, "="
// or a non-printable character.
std::string QuoteValue(std::string_view v);
// Durations as 1.5s, 250ms, 12.345µs, 0s.
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace logger
