// The documentation viewer in headless Chromium against the real service, nothing beyond
// loopback reachable.
#include <gtest/gtest.h>

#include "browser.hpp"
#include "service_harness.hpp"

namespace {

TEST(DocsViewer, RendersOfflineWithTheRewrittenServer) {
  ACSGATE_REQUIRE_BROWSER();
  testsupport::ScopedAuthEnv auth;
  testsupport::ServiceHarness svc({.nbiURL = "http://127.0.0.1:9"});
  std::string origin = "http://127.0.0.1:" + std::to_string(svc.Port());
  // 60 API routes, the bare connection route documented with PUT and PATCH.
  auto run = testsupport::RunBrowserScript("docs_viewer.mjs", {{"origin", origin},
                                                               {"operations", 61},
                                                               {"username", "admin"},
                                                               {"password", testsupport::kTestAdminPass}});
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

}  // namespace
