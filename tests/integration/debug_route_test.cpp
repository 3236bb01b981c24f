// The set-parameter troubleshooting route: what reaches the NBI, the NBI's answer handed back
// as it came, serial resolution, and a call that ends with its client.
#include <gtest/gtest.h>

#include "service_harness.hpp"
#include "services.hpp"
#include "simulator.hpp"

namespace {

using testsupport::APIKeyHeader;

const std::string kDevice = "00259E-EG8145V5-48575443A0000002";
const std::string kSerialOnly = "48575443A0000002";

json device(const std::string& id) {
  return {{"_id", id},
          {"InternetGatewayDevice",
           {{"_object", true},
            {"ManagementServer",
             {{"_object", true},
              {"PeriodicInformInterval",
               {{"_object", false}, {"_writable", true}, {"_value", 300}, {"_type", "xsd:unsignedInt"}}}}}}}};
}

class DebugRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.Start();
    sim_.AddDevice(device(kDevice));
  }
  std::unique_ptr<testsupport::ServiceHarness> service(acs::Timings timings = testsupport::FastTimings()) {
    testsupport::ServiceHarness::Options o;
    o.nbiURL = sim_.BaseURL();
    o.timings = timings;
    return std::make_unique<testsupport::ServiceHarness>(o);
  }
  std::vector<acssim::LoggedRequest> posts() {
    std::vector<acssim::LoggedRequest> out;
    for (auto& r : sim_.Requests())
      if (r.method == "POST") out.push_back(r);
    return out;
  }
  static std::string route(const std::string& id) { return "/api/debug/devices/" + id + "/set-parameter"; }

  acssim::Simulator sim_;
  testsupport::ScopedAuthEnv env_;
};

TEST_F(DebugRoute, SendsTheValueWithItsJSONKindAndPassesTheAnswerThrough) {
  auto svc = service();
  const std::string path = "InternetGatewayDevice.ManagementServer.PeriodicInformInterval";
  struct Case {
    std::string body;
    json triple;
  };
  const std::vector<Case> cases = {
      {R"({"path":")" + path + R"(","value":true,"type":"xsd:boolean"})", {path, true, "xsd:boolean"}},
      {R"({"path":")" + path + R"(","value":1,"type":"xsd:unsignedInt"})", {path, 1, "xsd:unsignedInt"}},
      {R"({"Path":")" + path + R"(","value":"1"})", {path, "1", ""}},
      {R"({"path":")" + path + R"(","value":600,"type":"xsd:unsignedInt"})", {path, 600, "xsd:unsignedInt"}},
  };
  for (const auto& c : cases) {
    sim_.ClearRequests();
    auto r = svc->Send("POST", route(kDevice), c.body, APIKeyHeader());
    ASSERT_EQ(posts().size(), 1u) << c.body;
    auto sent = posts()[0];
    EXPECT_EQ(sent.target, "/devices/" + PercentEncode(kDevice) + "/tasks?connection_request=true");
    EXPECT_EQ(sent.headers["content-type"], "application/json");
    // The triple as it came, kinds included: compared as text so 1 and "1" and true differ.
    EXPECT_EQ(sent.body, json({{"name", "setParameterValues"}, {"parameterValues", json::array({c.triple})}}).dump())
        << c.body;
    // The NBI's own answer: its status, its headers, the task record it echoed.
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("GenieACS-Version"), "1.2.16");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    json task = json::parse(r.body);
    EXPECT_EQ(task["parameterValues"][0], c.triple);
    EXPECT_EQ(task["device"], kDevice);
  }
  EXPECT_EQ(sim_.Document(kDevice)["InternetGatewayDevice"]["ManagementServer"]["PeriodicInformInterval"]["_value"],
            600);

  // Queued for an offline device: the NBI's 202 and task, unchanged.
  sim_.SetMode(kDevice, acssim::Mode::Offline);
  auto queued = svc->Send("POST", route(kDevice), cases[0].body, APIKeyHeader());
  EXPECT_EQ(queued.status, 202);
  EXPECT_EQ(json::parse(queued.body)["_id"], sim_.PendingTasks().at(0)["_id"]);

  // Nothing given: an empty path, null and an empty type are sent all the same (the NBI
  // drops such a task without an answer).
  auto empty = svc->Send("POST", route(kDevice), "{}", APIKeyHeader());
  EXPECT_EQ(json::parse(posts().back().body)["parameterValues"], json::parse(R"([["", null, ""]])"));
  EXPECT_EQ(empty.status, 502);

  // A device id the NBI does not hold: its 404 and its text.
  auto unknown = svc->Send("POST", route("AAAAAA-NOPE-1"), R"({"path":"a","value":"b","type":"xsd:string"})",
                           APIKeyHeader());
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "No such device");
}

TEST_F(DebugRoute, SerialsAreResolvedAndBadInputAnsweredFirst) {
  auto svc = service();
  auto r = svc->Send("POST", route(kSerialOnly), R"({"path":"a.b","value":"x","type":"xsd:string"})", APIKeyHeader());
  EXPECT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0].path, "/devices/" + kDevice + "/tasks");

  sim_.ClearRequests();
  struct Case {
    std::string id, body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      // The serial is looked up before the body is read.
      {"NOSUCHSERIAL", "not json", 404, "Device with serial NOSUCHSERIAL not found"},
      {"<b>X</b>", "{}", 404, "Device with serial <b>X</b> not found"},
      {kDevice, "not json", 400, "invalid JSON payload"},
      {kDevice, "", 400, "invalid JSON payload"},
      {kDevice, R"({"path":5})", 400, "invalid JSON payload"},
  };
  for (const auto& c : cases) {
    auto res = svc->Send("POST", route(PercentEncode(c.id)), c.body, APIKeyHeader());
    EXPECT_EQ(res.status, c.status) << c.id << " " << c.body;
    EXPECT_EQ(res.Header("Content-Type"), "application/json");
    EXPECT_EQ(res.body, JSONText(json{{"error", c.error}}) + "\n");
  }
  EXPECT_TRUE(posts().empty());
  EXPECT_EQ(svc->Send("POST", route(kDevice), "{}").status, 401);
}

TEST_F(DebugRoute, AnUnreachableNBIIsABadGateway) {
  auto svc = service();
  sim_.SetDown(true);
  auto r = svc->Send("POST", route(kDevice), "{}", APIKeyHeader());
  EXPECT_EQ(r.status, 502);
  json body = json::parse(r.body);
  EXPECT_TRUE(body["error"].get<std::string>().starts_with("failed to contact GenieACS: Post \"" + sim_.BaseURL()))
      << r.body;
}

// With an NBI that never answers and a long NBI time-out, the call still ends soon after the
// client closes its connection.
TEST_F(DebugRoute, TheCallEndsWhenTheClientGoesAway) {
  acs::Timings slow = testsupport::FastTimings();
  slow.httpTimeout = std::chrono::seconds(60);
  auto svc = service(slow);
  sim_.SetHang(true);
  testsupport::CapturedLog log;
  std::string body = R"({"path":"a.b","value":1,"type":"xsd:int"})";
  std::string request = "POST " + route(kDevice) + " HTTP/1.1\r\nHost: x\r\nX-API-Key: " + testsupport::kTestAPIKey +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  auto start = std::chrono::steady_clock::now();
  testsupport::RawExchange(svc->Port(), request, 300);  // gives up and closes after 300 ms

  auto ended = [&] {
    for (auto& line : log.Lines())
      if (line.find("msg=\"HTTP Request\"") != std::string::npos && line.find("set-parameter") != std::string::npos)
        return line;
    return std::string();
  };
  std::string line;
  while ((line = ended()).empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(line.empty()) << "the call outlived its client";
  EXPECT_NE(line.find("status=502"), std::string::npos) << line;
  EXPECT_EQ(sim_.Requests().size(), 1u);
}

}  // namespace
