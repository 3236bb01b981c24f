// The WAN add/edit/patch flows and their routes, against the simulator with short timings.
#include <gtest/gtest.h>

#include <mutex>

#include <pqxx/pqxx>

#include "views/parameter_value.hpp"
#include "provisioning/wan_provisioning.hpp"
#include "repository/postgres_wan_repository.hpp"
#include "service_harness.hpp"
#include "services.hpp"
#include "simulator.hpp"

namespace {

using testsupport::APIKeyHeader;

// Keeps what the flows log, in order.
class RecordingRepo : public repository::WANRepository {
 public:
  // Unlike the gated recorder in the routes test, this one records each entry at once.
  awaitable<Result<void>> SaveProvisioning(repository::WANProvisioningRecord r, Deadline) override {
    std::lock_guard lock(mu);
    records.push_back(std::move(r));
    co_return Ok();
  }
  std::vector<repository::WANProvisioningRecord> all() {
    std::lock_guard lock(mu);
    return records;
  }
  std::mutex mu;
  std::vector<repository::WANProvisioningRecord> records;
};

// The id of the one device SetUp registers.
const std::string kHuawei = "00259E-EG8145V5-48575443A0000001";
const std::string kRoot = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.";

// A writable parameter node; the type defaults to xsd:string.
json leaf(json v, const char* type = "xsd:string") {
  return {{"_value", std::move(v)}, {"_type", type}, {"_writable", true}, {"_object", false}};
}

// Slot 1 holds the management PPP connection, slot 2 only an IP connection; everything else free.
json huaweiDoc() {
  json cd = json::object();
  // Slot 1's PPP connection is in use, which makes slot 1 taken.
  cd["1"] = {{"WANPPPConnection", {{"1", {{"Username", leaf("mgmt")}, {"Enable", leaf(true, "xsd:boolean")}}}}},
             {"WANIPConnection", json::object()}};
  // Slot 2 has an IP connection but no PPP connection, and the add flow still treats it as free.
  cd["2"] = {{"WANPPPConnection", json::object()},
             {"WANIPConnection", {{"1", {{"ConnectionStatus", leaf("Connected")}}}}}};
  return {{"_id", kHuawei},
          {"_lastInform", "2026-12-16T10:00:00.000Z"},
          {"InternetGatewayDevice", {{"WANDevice", {{"1", {{"WANConnectionDevice", cd}}}}}}}};
}

class WANFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.Start();
    // One device per test; tests that need more add them themselves.
    sim_.AddDevice(huaweiDoc());
    testsupport::ServiceHarness::Options o{sim_.BaseURL()};
    o.wanRepo = repo_;
    svc_ = std::make_unique<testsupport::ServiceHarness>(o);
  }
  // Task bodies in arrival order, with GET reads left out.
  std::vector<json> taskBodies() {
    std::vector<json> out;
    for (auto& r : sim_.Requests())
      if (r.method == "POST") out.push_back(json::parse(r.body));
    return out;
  }
  // Every request carries the API key, so route checks past authentication are reached.
  testsupport::HttpResult send(const std::string& method, const std::string& target, const std::string& body = "") {
    return svc_->Send(method, target, body, APIKeyHeader());
  }

  acssim::Simulator sim_;
  testsupport::ScopedAuthEnv env_;
  std::shared_ptr<RecordingRepo> repo_ = std::make_shared<RecordingRepo>();
  std::unique_ptr<testsupport::ServiceHarness> svc_;
};

TEST_F(WANFlows, AddPicksTheFirstFreeSlotAndMasksThePassword) {
  // vlan_id is a JSON number and enable a JSON false; both reach the device with their JSON kinds.
  auto r = send("POST", "/api/devices/" + kHuawei + "/wan/pppoe",
                R"({"username":"user@isp","password":"pw-123","vlan_id":100,"enable":false})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = json::parse(r.body);
  // Slot 2 holds only an IP connection, so it is free; the flow's own addObject made slot 3.
  const std::string path = kRoot + "2.WANPPPConnection.1";
  EXPECT_EQ(j["success"], true);
  EXPECT_EQ(j["message"], "WAN PPPoE Provisioned Successfully");
  EXPECT_EQ(j["path"], path);
  EXPECT_EQ(j["connection_type"], "IP_Routed");
  EXPECT_FALSE(j.contains("verified_params"));
  EXPECT_FALSE(j.contains("verification_status"));

  auto tasks = taskBodies();
  // The sequence: refresh the container, add a WANConnectionDevice, add a PPP connection in slot
  // 2, write the parameters, refresh the new connection.
  ASSERT_EQ(tasks.size(), 5u);
  EXPECT_EQ(tasks[0], json({{"name", "refreshObject"}, {"objectName", kRoot.substr(0, kRoot.size() - 1)}}));
  EXPECT_EQ(tasks[1], json({{"name", "addObject"}, {"objectName", kRoot.substr(0, kRoot.size() - 1)}}));
  EXPECT_EQ(tasks[2], json({{"name", "addObject"}, {"objectName", kRoot + "2.WANPPPConnection"}}));
  EXPECT_EQ(tasks[3]["name"], "setParameterValues");
  EXPECT_EQ(tasks[4], json({{"name", "refreshObject"}, {"objectName", path}}));

  // What the device received keeps JSON kinds and the real password; the reply masks it.
  std::map<std::string, json> sent;
  // Rows are keyed by path, so the checks do not depend on the order of the rows.
  for (auto& t : tasks[3]["parameterValues"]) sent[t[0]] = t;
  EXPECT_EQ(sent.at(path + ".Password"), json::array({path + ".Password", "pw-123", "xsd:string"}));
  EXPECT_EQ(sent.at(path + ".Username")[1], "user@isp");
  EXPECT_EQ(sent.at(path + ".Enable"), json::array({path + ".Enable", false, "xsd:boolean"}));
  EXPECT_EQ(sent.at(path + ".ConnectionType")[1], "IP_Routed");
  // Only the Password row is masked in the reply; applied_params has one row per parameter sent.
  for (auto& t : j["applied_params"]) {
    if (t[0] == path + ".Password") {
      EXPECT_EQ(t[1], "***MASKED***");
    }
  }
  EXPECT_EQ(j["applied_params"].size(), tasks[3]["parameterValues"].size());
  // The simulator's document holds the new username, so the write was applied.
  EXPECT_EQ(views::GetParameterValue(sim_.Document(kHuawei), path + ".Username"), "user@isp");

  auto logs = repo_->all();
  // The direct route logs only its outcome, with no PENDING entry.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Action, "CREATE");
  EXPECT_EQ(logs[0].Status, "SUCCESS");
  EXPECT_EQ(logs[0].WANConnectionIndex, 2);
  EXPECT_EQ(logs[0].PPPConnectionIndex, 1);
  EXPECT_EQ(logs[0].Username, "user@isp");
  EXPECT_EQ(logs[0].VLANID, "100");
}

TEST_F(WANFlows, ConcurrentAddsOnOneDeviceTakeDifferentSlots) {
  std::vector<std::thread> threads;
  std::vector<testsupport::HttpResult> results(2);
  // Each thread writes only its own element of results, and joining both threads comes before any
  // read.
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      results[i] = send("POST", "/api/devices/" + kHuawei + "/wan/pppoe", R"({"username":"u)" + std::to_string(i) + R"("})");
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(results[0].status, 200) << results[0].body;
  ASSERT_EQ(results[1].status, 200) << results[1].body;
  // Two concurrent adds must not both claim slot 2.
  EXPECT_NE(json::parse(results[0].body)["path"], json::parse(results[1].body)["path"]);
}

TEST_F(WANFlows, AddStopsEarlyOrFailsWithTheStepText) {
  json never = huaweiDoc();
  never["_id"] = "00259E-EG8145V5-48575443A0000002";
  // Without `_lastInform`, the flow stops at step 1 before sending any task.
  never.erase("_lastInform");
  sim_.AddDevice(never);
  auto r = send("POST", "/api/devices/00259E-EG8145V5-48575443A0000002/wan/pppoe", "{}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body)["error"], "Step 1: Device never informed or offline");
  EXPECT_TRUE(taskBodies().empty());

  auto unknown = send("POST", "/api/devices/nope-nope/wan/pppoe", "{}");
  EXPECT_EQ(json::parse(unknown.body)["error"], "Step 1: GetDevice Error - device tidak ditemukan");

  // A device that refuses every task: the preparatory steps only warn, the parameter set stops it.
  sim_.SetRefuseStatus(kHuawei, 500);
  auto refused = send("POST", "/api/devices/" + kHuawei + "/wan/pppoe", R"({"username":"x"})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(json::parse(refused.body)["error"], "Step 5: SetParameterValues failed - SetParameterValues failed with status 500");
  EXPECT_TRUE(repo_->all().empty());
}

TEST_F(WANFlows, AddRefusesAFullDevice) {
  json full = huaweiDoc();
  // Slots 2 to 8 each get a named PPP connection; with slot 1 already used, no slot is free.
  for (int slot = 2; slot <= 8; ++slot)
    full["InternetGatewayDevice"]["WANDevice"]["1"]["WANConnectionDevice"][std::to_string(slot)] = {
        {"WANPPPConnection", {{"1", {{"Name", leaf("busy")}}}}}};
  sim_.AddDevice(full);
  auto r = send("POST", "/api/devices/" + kHuawei + "/wan/pppoe", "{}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body)["error"], "semua slot WANConnectionDevice (2-8) sudah terpakai");
}

TEST_F(WANFlows, EditVerifiesWhatWasSent) {
  const std::string path = kRoot + "1.WANPPPConnection.1";
  // The password reads back empty, yet the check still reports MATCH and masks both sides.
  sim_.SetPasswordsReadBackEmpty(kHuawei, true);
  auto r = send("PUT", "/api/devices/" + kHuawei + "/wan/pppoe/1/1", R"({"Username":"new","password":"pw","enable":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = json::parse(r.body);
  EXPECT_EQ(j["message"], "WAN PPPoE EDIT Successfully");
  EXPECT_EQ(j["verification_status"], "MATCH");
  for (auto& row : j["verified_params"]) {
    if (row["path"] == path + ".Password") {
      EXPECT_EQ(row["sent"], "***MASKED***");
      EXPECT_EQ(row["actual"], "***MASKED***");
    }
    if (row["path"] == path + ".Enable") {
      EXPECT_EQ(row["sent"], true);
      EXPECT_EQ(row["match"], true);
    }
  }
  // The plain password appears nowhere in the reply.
  EXPECT_EQ(std::string(r.body).find("\"pw\""), std::string::npos);
  auto logs = repo_->all();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Action, "EDIT");
  EXPECT_EQ(logs[0].Status, "MATCH");
}

TEST_F(WANFlows, EmptyEditAndEmptyPatch) {
  // An empty edit sends only a refreshObject, logs UNVERIFIED and still answers as a success.
  auto edit = json::parse(send("PUT", "/api/devices/" + kHuawei + "/wan/pppoe/1/1", "{}").body);
  EXPECT_EQ(edit["message"], "WAN PPPoE EDIT Successfully");
  EXPECT_EQ(edit["verification_status"], "UNVERIFIED");
  auto tasks = taskBodies();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]["name"], "refreshObject");
  ASSERT_EQ(repo_->all().size(), 1u);
  EXPECT_EQ(repo_->all()[0].Status, "UNVERIFIED");

  auto patch = send("PATCH", "/api/devices/" + kHuawei + "/wan/pppoe/1/1", "{}");
  // The body is compared as text, keys in this order; the empty patch sends no write and adds no
  // log entry.
  EXPECT_EQ(patch.body, "{\"success\":true,\"message\":\"No parameters to update\",\"path\":\"" + kRoot +
                            "1.WANPPPConnection.1\"}\n");
  EXPECT_EQ(repo_->all().size(), 1u);
}

TEST_F(WANFlows, FaultedEditIsAnErrorWithoutLogEntry) {
  // The device faults its current task, with one parameter fault (code 9007) on the Enable that
  // the disable route writes.
  sim_.SetMode(kHuawei, acssim::Mode::FaultCurrent);
  acssim::FaultSpec f;
  f.faultString = "Invalid parameter value";
  f.parameterFaults = std::vector<acssim::ParameterFault>{{kRoot + "1.WANPPPConnection.1.Enable", "9007", "Invalid parameter value"}};
  sim_.SetFault(kHuawei, f);
  auto r = send("POST", "/api/devices/" + kHuawei + "/wan/pppoe/1/1/disable", "");
  EXPECT_EQ(r.status, 500);
  // The error joins the fault string with the faulted parameter's path and message.
  EXPECT_EQ(json::parse(r.body)["error"], "EditWAN SetParameterValues failed: task faulted: Invalid parameter value - " +
                                              kRoot + "1.WANPPPConnection.1.Enable: Invalid parameter value");
  EXPECT_TRUE(repo_->all().empty());
}

TEST_F(WANFlows, RouteInputChecks) {
  const std::string base = "/api/devices/" + kHuawei + "/wan/pppoe";
  struct Case {
    std::string method, target, body;
    int status;
    // PUT and vlan report a bad body before a bad index ("x"), whereas PATCH, lan-binding and
    // addressing-type check the path first. "1.0" is no index, addressing_type must be exactly
    // "PPPoE" or "IPoE", and a string vlan_id counts as invalid JSON.
    std::string error;  // JSON error text, or plain-text body for 405
  } cases[] = {
      {"PUT", base + "/x/1", "{bad", 400, "invalid JSON payload"},
      {"PATCH", base + "/x/1", "{bad", 400, "invalid path parameters"},
      {"POST", base + "/x/1/vlan", "{bad", 400, "invalid JSON payload"},
      {"POST", base + "/x/1/lan-binding", "{bad", 400, "invalid path parameters"},
      {"POST", base + "/1.0/1/enable", "", 400, "invalid path parameters"},
      {"POST", base + "/1/1/addressing-type", R"({"addressing_type":"pppoe"})", 400, "addressing_type must be PPPoE or IPoE"},
      {"POST", base + "/1/1/addressing-type", "{}", 400, "addressing_type must be PPPoE or IPoE"},
      {"POST", base + "/x/1/addressing-type", "{bad", 400, "invalid path parameters"},
      {"POST", base + "/1/1/addressing-type", R"({"addressing_type":5})", 400, "invalid JSON payload"},
      {"PUT", base + "/1/1", R"({"vlan_id":"100"})", 400, "invalid JSON payload"},
      {"PUT", base + "/1/1", "", 400, "invalid JSON payload"},
      {"GET", base + "/1/1", "", 405, "Method Not Allowed\n"},
      {"POST", base + "/1/1", "", 405, "Method Not Allowed\n"},
      {"DELETE", base + "/1/1", "", 405, "Method Not Allowed\n"},
  };
  for (const auto& c : cases) {
    auto r = send(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    // 405 answers are plain text and carry no Allow header.
    if (c.status == 405) {
      EXPECT_EQ(r.body, c.error);
      EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_FALSE(r.HasHeader("Allow"));
    } else {
      EXPECT_EQ(json::parse(r.body)["error"], c.error) << c.method << " " << c.target;
    }
  }
  // No case reaches the device.
  EXPECT_TRUE(taskBodies().empty());
}

TEST_F(WANFlows, IndicesAndBodiesReachTheFlow) {
  // Enable ignores any body; "+2" is 2 and "-1" passes through as written.
  auto en = send("POST", "/api/devices/" + kHuawei + "/wan/pppoe/+2/-1/enable", "{not json");
  ASSERT_EQ(en.status, 200) << en.body;
  EXPECT_EQ(json::parse(en.body)["path"], kRoot + "2.WANPPPConnection.-1");
  EXPECT_EQ(json::parse(en.body)["message"], "WAN PPPoE ENABLE Successfully");
  auto tasks = taskBodies();
  ASSERT_FALSE(tasks.empty());
  EXPECT_EQ(tasks[0]["parameterValues"], json::parse("[[\"" + kRoot + "2.WANPPPConnection.-1.Enable\",true,\"xsd:boolean\"]]"));

  auto at = send("POST", "/api/devices/" + kHuawei + "/wan/pppoe/1/1/addressing-type", R"({"addressing_type":"IPoE"})");
  ASSERT_EQ(at.status, 200) << at.body;
  EXPECT_EQ(json::parse(at.body)["message"], "WAN PPPoE ADDRESSING_TYPE Successfully");
  auto lb = send("POST", "/api/devices/" + kHuawei + "/wan/pppoe/1/1/lan-binding", R"({"lan_interface":["LAN1"]})");
  EXPECT_EQ(json::parse(lb.body)["message"], "WAN PPPoE LAN_BINDING Successfully");
  // Each successful route logs one entry: ENABLE, then ADDRESSING_TYPE, then LAN_BINDING.
  auto logs = repo_->all();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[1].Action, "ADDRESSING_TYPE");
  EXPECT_EQ(logs[2].Action, "LAN_BINDING");
  // A one-element lan_interface list is stored as that single name.
  EXPECT_EQ(logs[2].LANInterface, "LAN1");
}

}  // namespace

namespace {

TEST_F(WANFlows, FlowOutlivesADisconnectedClient) {
  const std::string body = R"({"enable":true})";
  // A hand-written request, so the connection can be dropped before the reply.
  std::string raw = "PUT /api/devices/" + kHuawei + "/wan/pppoe/1/1 HTTP/1.1\r\nHost: x\r\nX-API-Key: " +
                    testsupport::kTestAPIKey + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // The device answers slowly; the client hangs up long before.
  sim_.SetSlow(std::chrono::milliseconds(150));
  testsupport::RawExchange(svc_->Port(), raw, 10);
  // Polls for up to 750 × 20 ms, about 15 s, for the edit's log entry.
  for (int i = 0; i < 750 && repo_->all().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto logs = repo_->all();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Action, "EDIT");
  // The edit ran to completion and verified, with no client left to answer.
  EXPECT_EQ(logs[0].Status, "MATCH");
}

TEST_F(WANFlows, EditWritesThePostgresLog) {
  // Skipped when the database URL variable is unset.
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::TempDatabase db(admin);
  auto pg = repository::NewPostgresWANRepository(db.URL());
  ASSERT_TRUE(pg.has_value()) << pg.error().message;
  testsupport::ServiceHarness::Options o{sim_.BaseURL()};
  o.wanRepo = *pg;
  testsupport::ServiceHarness svc(o);
  // An empty username goes in with the VLAN and is stored as an empty string.
  auto r = svc.Send("POST", "/api/devices/" + kHuawei + "/wan/pppoe/1/1/vlan", R"({"vlan_id":200,"username":""})",
                    APIKeyHeader());
  ASSERT_EQ(r.status, 200) << r.body;
  pqxx::connection conn(db.URL());
  pqxx::work tx(conn);
  auto rows = tx.exec(
      "SELECT device_id, wan_connection_index, ppp_connection_index, username, vlan_id, action, status "
      "FROM wan_provisioning_records");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].as<std::string>(), kHuawei);
  EXPECT_EQ(rows[0][1].as<int>(), 1);
  EXPECT_EQ(rows[0][2].as<int>(), 1);
  EXPECT_EQ(rows[0][3].as<std::string>(), "");
  // The VLAN id is sent as the JSON number 200 and stored as the text "200".
  EXPECT_EQ(rows[0][4].as<std::string>(), "200");
  // The vlan route logs under the action name VLAN.
  EXPECT_EQ(rows[0][5].as<std::string>(), "VLAN");
  EXPECT_EQ(rows[0][6].as<std::string>(), "MATCH");
}

}  // namespace
