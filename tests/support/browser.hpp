#pragma once
#include <chrono>
#include <string>

#include "common/json_text.hpp"

namespace testsupport {

struct BrowserRun {
  int exitCode = -1;   // the script's exit status; -1 when it could not be started or was killed
  std::string output;  // its standard output and error, for the failure message
};

// Whether headless Chromium and the browser-test packages are installed. Under
// ACSGATE_REQUIRE_SERVICES (make test) their absence is a failure, never a skip.
bool BrowserAvailable();

// Runs tests/browser/<script> with Node. `args` reaches the script as JSON (read it with
// lib.mjs's `scriptArgs()`). Blocks the calling thread only: servers the test runs on their own
// threads (ServiceHarness, the simulator) keep serving while the browser talks to them.
BrowserRun RunBrowserScript(const std::string& script, const json& args,
                            std::chrono::seconds timeout = std::chrono::seconds(90));

}  // namespace testsupport

// Skips the test when the browser is missing on a developer's machine; fails under make test.
#define ACSGATE_REQUIRE_BROWSER()                                                              \
  do {                                                                                         \
    if (!::testsupport::BrowserAvailable()) {                                                  \
      if (std::getenv("ACSGATE_REQUIRE_SERVICES")) FAIL() << "chromium or node_modules missing"; \
      GTEST_SKIP() << "chromium or node_modules missing";                                      \
    }                                                                                          \
  } while (0)
