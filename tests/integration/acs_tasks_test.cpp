// Task posting and waiting against the simulator, with short timings.
#include <gtest/gtest.h>

#include "views/parameter_value.hpp"
#include "service_harness.hpp"
#include "simulator.hpp"

namespace {

using namespace std::chrono_literals;

// The id holds "%20", '/', '?' and '%', each of which must be percent-encoded for the id to stay
// one path segment.
const std::string kDev = "C0B101-ZXHN%20H199A-ZTE/odd?id%";
const std::string kParam = "InternetGatewayDevice.DeviceInfo.ProvisioningCode";

// The device is added after Start, with a string parameter "old" and one WAN connection device
// instance. The client points at the simulator with a 2000 ms transport time-out and short polling
// timings.
class Tasks : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.Start();
    sim_.AddDevice(json{{"_id", kDev},
                        {"InternetGatewayDevice",
                         {{"DeviceInfo", {{"ProvisioningCode", {{"_value", "old"}, {"_type", "xsd:string"}}}}},
                          {"WANDevice", {{"1", {{"WANConnectionDevice", {{"1", json::object()}}}}}}}}}});
    client_ = std::make_shared<acs::Client>();
    client_->BaseURL = sim_.BaseURL();
    client_->HTTPClient = acs::NewHTTPTransport(2000ms);
    client_->timings = testsupport::FastTimings();
  }
  // Runs the coroutine returned by `f` through RunSync and hands back its Result.
  Result<void> run(std::function<awaitable<Result<void>>()> f) { return testsupport::RunSync<Result<void>>(f); }
  // A single `[name, value, type]` entry in the parameterValues shape.
  json params(const std::string& v) { return json::array({json::array({kParam, v, "xsd:string"})}); }
  // In these tests POSTs are task submissions and GETs are task polls.
  std::vector<acssim::LoggedRequest> requests(const std::string& method) {
    std::vector<acssim::LoggedRequest> out;
    for (auto& r : sim_.Requests())
      if (r.method == method) out.push_back(r);
    return out;
  }

  acssim::Simulator sim_;
  std::shared_ptr<acs::Client> client_;
};

TEST_F(Tasks, OnlineDeviceAppliesAndTaskURLKeepsIdAsOneSegment) {
  auto r = run([&]() { return client_->SetParameterValues(DeadlineIn(5s), kDev, params("new")); });
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto posts = requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  // The client encodes '%' as %25, '/' as %2F and '?' as %3F, so the stored "%20" becomes %2520;
  // the decoded path gives back kDev exactly.
  EXPECT_EQ(posts[0].target, "/devices/C0B101-ZXHN%2520H199A-ZTE%2Fodd%3Fid%25/tasks?connection_request");
  EXPECT_EQ(posts[0].path, "/devices/" + kDev + "/tasks");
  EXPECT_EQ(posts[0].headers.at("content-type"), "application/json");
  // The body is compact JSON with `name` before `parameterValues`.
  EXPECT_EQ(posts[0].body, R"({"name":"setParameterValues","parameterValues":[[")" + kParam + R"(","new","xsd:string"]]})");
  EXPECT_EQ(views::GetParameterValue(sim_.Document(kDev), kParam), "new");
  // Done tasks disappear from the task query: one poll, after one interval.
  EXPECT_EQ(requests("GET").size(), 1u);
}

TEST_F(Tasks, BodiesOfEachOperation) {
  ASSERT_TRUE(run([&]() { return client_->AddObject(DeadlineIn(5s), kDev, "InternetGatewayDevice.WANDevice.1.WANConnectionDevice."); }));
  ASSERT_TRUE(run([&]() { return client_->RefreshObject(DeadlineIn(5s), kDev, "InternetGatewayDevice.WANDevice."); }));
  ASSERT_TRUE(run([&]() { return client_->DeleteObject(DeadlineIn(5s), kDev, "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2."); }));
  // RebootDevice takes no deadline.
  ASSERT_TRUE(run([&]() { return client_->RebootDevice(kDev); }));
  auto posts = requests("POST");
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[0].body, R"({"name":"addObject","objectName":"InternetGatewayDevice.WANDevice.1.WANConnectionDevice."})");
  EXPECT_EQ(posts[1].body, R"({"name":"refreshObject","objectName":"InternetGatewayDevice.WANDevice."})");
  EXPECT_EQ(posts[2].body, R"({"name":"deleteObject","objectName":"InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2."})");
  EXPECT_EQ(posts[3].body, R"({"name":"reboot"})");
}

TEST_F(Tasks, OfflineThenDoneAfterSomePolls) {
  sim_.SetMode(kDev, acssim::Mode::Offline);
  sim_.CompleteAfterPolls(kDev, 3);
  auto r = run([&]() { return client_->SetParameterValues(DeadlineIn(5s), kDev, params("later")); });
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(views::GetParameterValue(sim_.Document(kDev), kParam), "later");
  // 3 polls that still see the task, plus the one that finds it gone.
  EXPECT_GE(requests("GET").size(), 4u);
}

TEST_F(Tasks, NeverDoneTimesOutWithTheTaskId) {
  sim_.SetMode(kDev, acssim::Mode::Offline);
  // The task never completes, so the wait ends at the 300 ms deadline, and the error names the
  // task that is still pending.
  auto r = run([&]() { return client_->SetParameterValues(DeadlineIn(300ms), kDev, params("x")); });
  ASSERT_FALSE(r.has_value());
  auto pending = sim_.PendingTasks();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(r.error().message, "timeout waiting for task " + pending[0]["_id"].get<std::string>());
}

TEST_F(Tasks, FaultsInBothStyles) {
  struct Case {
    acssim::Mode mode;
    acssim::FaultSpec fault;
    std::string text;
  } cases[] = {
      {acssim::Mode::FaultLegacy, {.faultString = "Internal error", .detailFaultString = "Invalid arguments"},
       "task faulted: Internal error - Invalid arguments"},
      {acssim::Mode::FaultLegacy, {.faultString = "Request denied", .withDetail = false}, "task faulted: Request denied"},
      {acssim::Mode::FaultCurrent,
       {.faultCode = 9007,
        .faultString = "Invalid parameter value",
        .parameterFaults = std::vector<acssim::ParameterFault>{{kParam, "9007", "Invalid parameter value"}}},
       "task faulted: Invalid parameter value - " + kParam + ": Invalid parameter value"},
  };
  for (auto& c : cases) {
    sim_.SetMode(kDev, c.mode);
    sim_.SetFault(kDev, c.fault);
    auto r = run([&]() { return client_->SetParameterValues(DeadlineIn(3s), kDev, params("bad")); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.text);
  }
  // None of the faulted sets changed the value.
  EXPECT_EQ(views::GetParameterValue(sim_.Document(kDev), kParam), "old");
}

// The deadline `dl` is shared, so every call below must finish within the same 2 s.
TEST_F(Tasks, RefusedTasksNameTheOperation) {
  sim_.SetRefuseStatus(kDev, 500);
  auto dl = DeadlineIn(2s);
  EXPECT_EQ(run([&]() { return client_->SetParameterValues(dl, kDev, params("x")); }).error().message,
            "SetParameterValues failed with status 500");
  EXPECT_EQ(run([&]() { return client_->AddObject(dl, kDev, "A."); }).error().message, "AddObject failed with status 500");
  EXPECT_EQ(run([&]() { return client_->RefreshObject(dl, kDev, "A."); }).error().message,
            "RefreshObject failed with status 500");
  EXPECT_EQ(run([&]() { return client_->DeleteObject(dl, kDev, "A.1."); }).error().message,
            "GenieACS menolak DeleteObject (Status 500)");
  // The unknown device makes the simulator answer 404.
  EXPECT_EQ(run([&]() { return client_->RebootDevice("no-such-device"); }).error().message,
            "gagal eksekusi dari Genie (Status 404)");
  // Accepted but not done: DeleteObject and RebootDevice do not wait.
  sim_.SetMode(kDev, acssim::Mode::Offline);
  EXPECT_TRUE(run([&]() { return client_->DeleteObject(dl, kDev, "A.1."); }).has_value());
  EXPECT_TRUE(run([&]() { return client_->RebootDevice(kDev); }).has_value());
  EXPECT_TRUE(requests("GET").empty());
}

TEST_F(Tasks, EmptyParameterListSendsNothing) {
  // An empty list succeeds without sending any request.
  EXPECT_TRUE(run([&]() { return client_->SetParameterValues(DeadlineIn(1s), kDev, json::array()); }).has_value());
  EXPECT_TRUE(sim_.Requests().empty());
}

TEST_F(Tasks, NBIDownWhilePollingEndsInTimeout) {
  sim_.SetMode(kDev, acssim::Mode::Offline);
  // The NBI goes down 100 ms into a 600 ms wait; failed polls do not end the wait early, so the
  // result is still the timeout error. The join makes sure SetDown(true) has run before the NBI is
  // brought back up.
  std::thread downer([&] {
    std::this_thread::sleep_for(100ms);
    sim_.SetDown(true);
  });
  auto r = run([&]() { return client_->SetParameterValues(DeadlineIn(600ms), kDev, params("x")); });
  downer.join();
  sim_.SetDown(false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message.rfind("timeout waiting for task ", 0), 0u) << r.error().message;
}

TEST_F(Tasks, TransportErrorsOnPost) {
  // Down before posting: the POST itself fails, and SetParameterValues marks the failure as a
  // transport error.
  sim_.SetDown(true);
  auto r = run([&]() { return client_->RebootDevice(kDev); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message.rfind("gagal memanggil POST NBI Task: ", 0), 0u) << r.error().message;
  auto s = run([&]() { return client_->SetParameterValues(DeadlineIn(1s), kDev, params("x")); });
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().transport);
}

}  // namespace
