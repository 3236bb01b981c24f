// The headless-browser harness itself: htmx loaded from the local packages swaps a real reply
// of the service into the page, and the page cannot reach anything beyond loopback.
#include <gtest/gtest.h>

#include "browser.hpp"
#include "service_harness.hpp"
#include "simulator.hpp"

namespace {

TEST(BrowserHarness, HtmxSwapsAServiceReplyWithTheOutsideClosed) {
  ACSGATE_REQUIRE_BROWSER();
  acssim::Simulator sim;
  sim.Start();
  auto ids = sim.LoadDemoDevices();
  ASSERT_FALSE(ids.empty());
  testsupport::ScopedAuthEnv auth;
  testsupport::ServiceHarness svc({.nbiURL = sim.BaseURL()});
  std::string origin = "http://127.0.0.1:" + std::to_string(svc.Port());

  auto run = testsupport::RunBrowserScript(
      "htmx_smoke.mjs", {{"origin", origin}, {"apiKey", testsupport::kTestAPIKey}, {"expectText", ids.front()}});
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

}  // namespace
