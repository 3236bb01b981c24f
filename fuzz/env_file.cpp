// The .env file read at start-up, and the settings read from its values.
#include <algorithm>
#include <sstream>

#include "config/env.hpp"
#include "fuzz_target.hpp"
#include "support.hpp"

ACSGATE_FUZZ_TARGET(env_file) {
  std::istringstream in{std::string(fuzz::Text(data, size))};
  // The six ASCII whitespace bytes, spelled out so the checks do not hang on the locale.
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  // Each pair ParseEnv keeps has a trimmed, non-empty key with no '=' and no leading '#', and a
  // trimmed one-line value.
  for (const auto& [key, value] : config::ParseEnv(in)) {
    ACSGATE_FUZZ_CHECK(!key.empty());
    ACSGATE_FUZZ_CHECK(key.find('=') == std::string::npos && key[0] != '#');
    ACSGATE_FUZZ_CHECK(!isSpace(key.front()) && !isSpace(key.back()));
    ACSGATE_FUZZ_CHECK(value.empty() || (!isSpace(value.front()) && !isSpace(value.back())));
    ACSGATE_FUZZ_CHECK(value.find('\n') == std::string::npos);
    if (auto d = config::ParseDuration(value)) ACSGATE_FUZZ_CHECK(d->count() >= 0);
    auto origins = config::ParseOriginList(value);
    // One origin per comma-separated piece, empty pieces included: "a,,b" gives three.
    ACSGATE_FUZZ_CHECK(origins.size() == static_cast<std::size_t>(std::count(value.begin(), value.end(), ',')) + 1);
  }
  return 0;
}
