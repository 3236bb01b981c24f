// The ACL routes against the simulator: what reaches the NBI, what lands on the device, the
// fixed reply texts and the plain-text errors whose text is JSON.
#include <gtest/gtest.h>

#include "service_harness.hpp"
#include "services.hpp"
#include "simulator.hpp"
#include "logger/logger.hpp"
#include "views/parameter_value.hpp"

namespace {

using testsupport::APIKeyHeader;

// Device ids made of three dash-joined parts; SetUp gives kFiberHome a two-rule tree, and only the
// global-switch test adds kHuawei.
const std::string kFiberHome = "CCA4AF-HG6145F-FHTT00000001";
const std::string kHuawei = "00259E-EG8145V5-48575443A0000001";
// The rule table in aclDevice's tree; tasks name its instances as kRule + "." + index.
const std::string kRule = "InternetGatewayDevice.X_FH_ACL.Rule";

// A leaf in the simulator's document shape, writable, typed xsd:string unless another type is
// given.
json leaf(json v, const char* type = "xsd:string") {
  return {{"_object", false}, {"_writable", true}, {"_value", std::move(v)}, {"_type", type}};
}

// One rule instance: an object with Direction (unsignedInt), Protocol and Enable leaves.
json rule(int direction, const std::string& protocol, const std::string& enable) {
  return {{"_object", true},
          {"_writable", true},
          {"Direction", leaf(direction, "xsd:unsignedInt")},
          {"Protocol", leaf(protocol)},
          {"Enable", leaf(enable)}};
}

// An ACL tree holding `rules` rules, each with an Enable value.
json aclDevice(const std::string& id, int rules) {
  json table = {{"_object", true}, {"_writable", true}};
  // Instances are keyed "1" to `rules`: odd ones get Direction 1 and TCP, even ones Direction 0
  // and UDP, all with Enable "1". For rules = 2 this gives 1:{1,TCP,"1"} and 2:{0,UDP,"1"}; rules
  // = 0 leaves the table empty.
  for (int i = 1; i <= rules; ++i) table[std::to_string(i)] = rule(i % 2, i % 2 ? "TCP" : "UDP", "1");
  return {{"_id", id},
          {"InternetGatewayDevice",
           {{"_object", true}, {"X_FH_ACL", {{"_object", true}, {"Enable", leaf("0")}, {"Rule", table}}}}}};
}

// A record with this level and message whose attributes begin with `attrs`.
bool logged(const testsupport::CapturedLog& log, const std::string& level, const std::string& msg,
            const std::string& attrs) {
  // The needle quotes the message with logger::QuoteValue, as the logger writes it, and matches
  // `attrs` only as the start of the attributes, so later attributes are ignored.
  std::string needle = " level=" + level + " msg=" + logger::QuoteValue(msg) + " " + attrs;
  for (const auto& line : log.Lines())
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

const std::string kJSON = "application/json";
const std::string kForm = "application/x-www-form-urlencoded";

class ACLRoutes : public ::testing::Test {
 protected:
  // The fixture's members are built before SetUp runs, so the auth environment from env_ is
  // already set when the harness is created here.
  void SetUp() override {
    sim_.Start();
    sim_.AddDevice(aclDevice(kFiberHome, 2));
    testsupport::ServiceHarness::Options o;
    o.nbiURL = sim_.BaseURL();
    svc_ = std::make_unique<testsupport::ServiceHarness>(o);
  }
  testsupport::HttpResult send(const std::string& method, const std::string& target, const std::string& body = "",
                               const std::string& contentType = "") {
    // Every request carries the API key; Content-Type is added only when one is given.
    auto headers = APIKeyHeader();
    if (!contentType.empty()) headers.emplace_back("Content-Type", contentType);
    return svc_->Send(method, target, body, headers);
  }
  // The task bodies the NBI received, in order.
  std::vector<json> tasks() {
    // Only POSTs count as tasks. Their bodies are parsed, so comparisons ignore key order and
    // spacing.
    std::vector<json> out;
    for (auto& r : sim_.Requests())
      if (r.method == "POST") out.push_back(json::parse(r.body));
    return out;
  }
  std::string value(const std::string& id, const std::string& path) {
    // Reads the simulator's current document, that is, what landed on the device and not what was
    // sent.
    return views::GetParameterValue(sim_.Document(id), path);
  }
  static void expectSuccess(const testsupport::HttpResult& r, const std::string& message) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    // The success body is compared as exact text, including the space after the comma.
    EXPECT_EQ(r.body, R"({"status":"success", "message":")" + message + "\"}");
  }
  static void expectFailure(const testsupport::HttpResult& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    ASSERT_FALSE(r.body.empty());
    EXPECT_EQ(r.body.back(), '\n');
    // Parsing without exceptions gives a non-object on bad text, which the next assertion catches;
    // the error body must be exactly {"error": message}.
    json parsed = json::parse(r.body, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << r.body;
    EXPECT_EQ(parsed, json({{"error", message}}));
  }

  acssim::Simulator sim_;
  testsupport::ScopedAuthEnv env_;
  std::unique_ptr<testsupport::ServiceHarness> svc_;
};

TEST_F(ACLRoutes, AddCreatesTheRuleAndSetsItsValuesOnTheNewInstance) {
  testsupport::CapturedLog log;
  // Adding sends addObject and refreshObject, then a single setParameterValues on instance 3 with
  // Direction, Protocol and Enable in that order.
  auto r = send("POST", "/api/devices/" + kFiberHome + "/acl/rules",
                R"({"direction":"1","protocol":"ICMP","enable":"1"})", kJSON);
  expectSuccess(r, "ACL Rule added");

  auto sent = tasks();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], json({{"name", "addObject"}, {"objectName", kRule}}));
  EXPECT_EQ(sent[1], json({{"name", "refreshObject"}, {"objectName", kRule}}));
  // Rules 1 and 2 have Enable values; the new one is the first without.
  EXPECT_EQ(sent[2], json({{"name", "setParameterValues"},
                           {"parameterValues",
                            {{kRule + ".3.Direction", "1", "xsd:unsignedInt"},
                             {kRule + ".3.Protocol", "ICMP", "xsd:string"},
                             {kRule + ".3.Enable", "1", "xsd:string"}}}}));
  EXPECT_EQ(value(kFiberHome, kRule + ".3.Protocol"), "ICMP");
  EXPECT_EQ(value(kFiberHome, kRule + ".3.Direction"), "1");
  // Rule 1 must be left as it was.
  EXPECT_EQ(value(kFiberHome, kRule + ".1.Protocol"), "TCP");
  EXPECT_TRUE(logged(log, "INFO", "Rule ACL baru berhasil ditambahkan", "device_id=" + kFiberHome));
}

TEST_F(ACLRoutes, AddWithoutValuesNeverReadsTheDocument) {
  // A body that does not decode, and a JSON type with a charset (read as a form, here empty),
  // both create the rule with the device's own defaults.
  for (auto [body, type] : {std::pair{std::string("{not json"), kJSON},
                            std::pair{std::string(R"({"direction":"1"})"), kJSON + "; charset=utf-8"},
                            std::pair{std::string(R"({"direction":1,"protocol":"TCP"})"), kJSON}}) {
    sim_.ClearRequests();
    auto r = send("POST", "/api/devices/" + kFiberHome + "/acl/rules", body, type);
    expectSuccess(r, "ACL Rule added");
    std::vector<std::string> seen;
    // Task POSTs appear by task name and any other request by its path, so a read of the device
    // document would show up in `seen`; requests to "/tasks/" are left out.
    for (auto& req : sim_.Requests())
      if (req.path != "/tasks/") seen.push_back(req.method + " " + (req.method == "POST" ? json::parse(req.body)["name"].get<std::string>() : req.path));
    EXPECT_EQ(seen, (std::vector<std::string>{"POST addObject", "POST refreshObject"})) << body;
  }
  // The device filled each new rule with its defaults: an empty Enable.
  json table = sim_.Document(kFiberHome)["InternetGatewayDevice"]["X_FH_ACL"]["Rule"];
  // Three adds on a two-rule table create instances 3, 4 and 5, and nothing beyond.
  EXPECT_TRUE(table.contains("5") && !table.contains("6"));
  EXPECT_TRUE(table["5"].contains("Enable"));
  EXPECT_EQ(value(kFiberHome, kRule + ".5.Enable"), "");
  EXPECT_EQ(value(kFiberHome, kRule + ".5.Direction"), "0");
}

TEST_F(ACLRoutes, AddWithEveryRuleTakenSetsNothing) {
  // Re-adding the id gives the device eight rules, all with Enable set, so there is no free
  // instance and only addObject and refreshObject are sent.
  sim_.AddDevice(aclDevice(kFiberHome, 8));
  auto r = send("POST", "/api/devices/" + kFiberHome + "/acl/rules?direction=1&enable=1");
  expectSuccess(r, "ACL Rule added");
  auto sent = tasks();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["name"], "refreshObject");
  EXPECT_EQ(value(kFiberHome, kRule + ".9.Enable"), "");
}

TEST_F(ACLRoutes, AddSucceedsWhenTheDeviceRefusesTheValues) {
  // With strict types, "inbound" is refused for the unsignedInt Direction. The fault is logged as
  // a WARN, the reply is still a success, and instance 3's Protocol stays empty because the whole
  // set task faulted.
  sim_.SetStrictTypes(kFiberHome, true);
  testsupport::CapturedLog log;
  auto r = send("POST", "/api/devices/" + kFiberHome + "/acl/rules", "direction=inbound&protocol=TCP", kForm);
  expectSuccess(r, "ACL Rule added");
  EXPECT_TRUE(logged(log, "WARN", "Gagal set parameter rule ACL baru",
                     "device_id=" + kFiberHome + " error=\"task faulted: Invalid parameter value"));
  EXPECT_TRUE(logged(log, "INFO", "Rule ACL baru berhasil ditambahkan", "device_id=" + kFiberHome));
  EXPECT_EQ(value(kFiberHome, kRule + ".3.Protocol"), "");
}

// Where the rule values come from, per content type; an empty form value is absent.
TEST_F(ACLRoutes, RuleParamsInputForms) {
  const std::string boundary = "XyZ";
  // Builds a multipart body: one part per field with its Content-Disposition name, closed by the
  // boundary followed by "--".
  auto multipart = [&](std::vector<std::pair<std::string, std::string>> fields) {
    std::string b;
    for (auto& [k, v] : fields) b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    return b + "--" + boundary + "--\r\n";
  };
  struct Case {
    std::string name, query, body, type;
    std::vector<std::pair<std::string, std::string>> expected;  // parameter, value, in send order
  };
  // JSON values are sent as Direction, Protocol, Enable whatever their order in the body. A JSON
  // syntax error sends nothing, even with a query value. In a url-encoded body, values override
  // the query's and an empty value is absent; for multipart, the query's enable wins over the
  // body's.
  const std::vector<Case> cases = {
      {"json, order fixed", "", R"({"enable":"0","protocol":"UDP","direction":"2"})", kJSON,
       {{"Direction", "2"}, {"Protocol", "UDP"}, {"Enable", "0"}}},
      {"json, what decoded is used", "", R"({"direction":7,"Enable":"1"})", kJSON, {{"Enable", "1"}}},
      {"json, empty string is a value", "", R"({"protocol":""})", kJSON, {{"Protocol", ""}}},
      {"json, empty object", "", "{}", kJSON, {}},
      {"json, syntax error", "?enable=1", R"({"enable":"1")", kJSON, {}},
      {"json with charset reads the query", "?protocol=TCP", R"({"enable":"1"})", kJSON + ";charset=utf-8",
       {{"Protocol", "TCP"}}},
      {"url-encoded body wins over the query", "?enable=0&direction=1", "enable=1&protocol=", kForm,
       {{"Direction", "1"}, {"Enable", "1"}}},
      {"multipart after the query", "?enable=0", multipart({{"enable", "1"}, {"protocol", "ICMP"}}),
       "multipart/form-data; boundary=" + boundary, {{"Protocol", "ICMP"}, {"Enable", "0"}}},
  };
  testsupport::CapturedLog log;
  for (const auto& c : cases) {
    sim_.ClearRequests();
    // Each case updates rule 2, and each parameter goes out as its own setParameterValues task.
    auto r = send("PUT", "/api/devices/" + kFiberHome + "/acl/rules/2" + c.query, c.body, c.type);
    expectSuccess(r, "ACL Rule parameters updated");
    std::vector<json> want;
    for (auto& [param, v] : c.expected) {
      const char* type = param == "Direction" ? "xsd:unsignedInt" : "xsd:string";
      want.push_back({{"name", "setParameterValues"}, {"parameterValues", {{kRule + ".2." + param, v, type}}}});
    }
    EXPECT_EQ(tasks(), want) << c.name;
  }
  EXPECT_TRUE(logged(log, "INFO", "Parameter Rule ACL diupdate", "device_id=" + kFiberHome + " rule_index=2"));
}

// The refused Direction comes first, so the handler stops: only one task is sent, rule 1 keeps its
// Protocol, and the error text joins the path with the fault.
TEST_F(ACLRoutes, RuleParamsStopAtTheFirstRefusedValue) {
  sim_.SetStrictTypes(kFiberHome, true);
  auto r = send("PUT", "/api/devices/" + kFiberHome + "/acl/rules/1",
                R"({"direction":"-1","protocol":"UDP","enable":"0"})", kJSON);
  expectFailure(r, 500,
                "gagal set " + kRule + ".1.Direction: task faulted: Invalid parameter value - " + kRule +
                    ".1.Direction: Invalid parameter value");
  EXPECT_EQ(tasks().size(), 1u);
  EXPECT_EQ(value(kFiberHome, kRule + ".1.Protocol"), "TCP");
}

TEST_F(ACLRoutes, DeleteNamesTheInstanceAsGiven) {
  testsupport::CapturedLog log;
  // The body is ignored, and the index is used as written, so "abc" yields a deleteObject on kRule
  // + ".abc".
  expectSuccess(send("DELETE", "/api/devices/" + kFiberHome + "/acl/rules/2", R"({"ignored":true})", kJSON),
                "ACL Rule deleted");
  expectSuccess(send("DELETE", "/api/devices/" + kFiberHome + "/acl/rules/abc"), "ACL Rule deleted");
  auto sent = tasks();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], json({{"name", "deleteObject"}, {"objectName", kRule + ".2"}}));
  EXPECT_EQ(sent[1]["objectName"], kRule + ".abc");
  json table = sim_.Document(kFiberHome)["InternetGatewayDevice"]["X_FH_ACL"]["Rule"];
  EXPECT_FALSE(table.contains("2"));
  EXPECT_TRUE(table.contains("1"));
  EXPECT_TRUE(logged(log, "INFO", "Rule ACL berhasil dihapus", "device_id=" + kFiberHome + " rule_index=2"));

  // When the device refuses with 503, the error text names that status.
  sim_.SetRefuseStatus(kFiberHome, 503);
  sim_.SetMode(kFiberHome, acssim::Mode::Refuse);
  expectFailure(send("DELETE", "/api/devices/" + kFiberHome + "/acl/rules/1"), 500,
                "gagal menghapus rule ACL indeks 1: GenieACS menolak DeleteObject (Status 503)");
}

TEST_F(ACLRoutes, GlobalSwitchUsesTheMakersPathAndRefreshesTheFiberHomeTree) {
  sim_.AddDevice(aclDevice(kHuawei, 0));
  testsupport::CapturedLog log;
  // For the Huawei id the value goes to X_HW_ACL.Enable, yet the refresh that follows still
  // targets the X_FH_ACL tree.
  expectSuccess(send("PUT", "/api/devices/" + kHuawei + "/acl/global?enable=1"), "Global ACL updated");
  auto sent = tasks();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], json({{"name", "setParameterValues"},
                           {"parameterValues", {{"InternetGatewayDevice.X_HW_ACL.Enable", "1", "xsd:string"}}}}));
  EXPECT_EQ(sent[1], json({{"name", "refreshObject"}, {"objectName", "InternetGatewayDevice.X_FH_ACL"}}));
  EXPECT_EQ(value(kHuawei, "InternetGatewayDevice.X_HW_ACL.Enable"), "1");
  EXPECT_TRUE(logged(log, "INFO", "Global ACL diubah", "device_id=" + kHuawei + " enable=1"));

  sim_.ClearRequests();
  expectSuccess(send("PUT", "/api/devices/" + kFiberHome + "/acl/global", R"({"enable":"on"})", kJSON),
                "Global ACL updated");
  // The enable text is passed through unchanged ("on") as an xsd:string.
  EXPECT_EQ(tasks()[0]["parameterValues"][0], json({"InternetGatewayDevice.X_FH_ACL.Enable", "on", "xsd:string"}));

  // Nothing usable: no task at all.
  sim_.ClearRequests();
  // A numeric value, an empty value, broken JSON, an empty form field and a JSON body with a
  // charset each get a 400, and no task is sent.
  for (auto [body, type] : {std::pair{std::string(R"({"enable":1})"), kJSON},
                            std::pair{std::string(R"({"enable":""})"), kJSON},
                            std::pair{std::string("{"), kJSON},
                            std::pair{std::string("enable="), kForm},
                            std::pair{std::string(R"({"enable":"1"})"), kJSON + "; charset=utf-8"}}) {
    expectFailure(send("PUT", "/api/devices/" + kFiberHome + "/acl/global", body, type), 400,
                  "enable parameter is required");
  }
  EXPECT_TRUE(tasks().empty());
}

TEST_F(ACLRoutes, FailuresOfTheACSAreValidJSONText) {
  // In Refuse mode without a set status, the messages report status 500, each prefixed with the
  // failed action.
  sim_.SetMode(kFiberHome, acssim::Mode::Refuse);
  expectFailure(send("POST", "/api/devices/" + kFiberHome + "/acl/rules"), 500,
                "gagal membuat rule ACL baru: AddObject failed with status 500");
  expectFailure(send("PUT", "/api/devices/" + kFiberHome + "/acl/global?enable=0"), 500,
                "gagal set Global ACL Enable: SetParameterValues failed with status 500");

  // With the simulator down, the error carries the transport error text; only its start, which
  // holds the NBI URL, is checked.
  sim_.SetDown(true);
  auto r = send("PUT", "/api/devices/" + kFiberHome + "/acl/global?enable=0");
  EXPECT_EQ(r.status, 500);
  json parsed = json::parse(r.body, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << r.body;
  std::string message = parsed["error"];
  EXPECT_TRUE(message.starts_with("gagal set Global ACL Enable: Post \"" + sim_.BaseURL())) << message;

  // A request without the API key gets a 401, and a GET on a rule path gets a 405.
  EXPECT_EQ(svc_->Send("DELETE", "/api/devices/" + kFiberHome + "/acl/rules/1").status, 401);
  EXPECT_EQ(send("GET", "/api/devices/" + kFiberHome + "/acl/rules/1").status, 405);
}

}  // namespace
