// Time stamps of device documents (_lastInform) and their age text.
#include "fuzz_target.hpp"
#include "handlers/relative_time.hpp"
#include "support.hpp"

ACSGATE_FUZZ_TARGET(relative_time) {
  std::string text(fuzz::Text(data, size));
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));  // 2026-01-01
  auto when = handlers::ParseRFC3339(text);
  std::string age = handlers::relativeTime(text, now);
  if (!when) ACSGATE_FUZZ_CHECK(age == text);
  return 0;
}
