// The Wi-Fi routes against the simulator: what reaches the NBI, when the reply comes, and the
// texts of every refusal.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "logger/logger.hpp"
#include "service_harness.hpp"
#include "services.hpp"
#include "simulator.hpp"
#include "views/parameter_value.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::APIKeyHeader;

// Drives the service's Wi-Fi HTTP routes against an in-process ACS simulator. The WLANRoutes
// fixture starts the simulator, seeds one gateway document and builds a harness aimed at the
// simulator's base URL. Each test sends requests through send(), or through a harness built by
// service() with a shorter deadline or a MemoryCache. It then inspects what the simulator
// recorded: posts() parses each POST body as a task, and taskPolls() counts GETs under /tasks.
// Simulator modes (Offline, Refuse, faults, CompleteAfterPolls) decide when and how tasks finish,
// and ClearRequests resets the recording so task indexes start at zero.
const std::string kDev = "00E0FC-HG6145F-FHTT00000001";
const std::string kWLAN = "InternetGatewayDevice.LANDevice.1.WLANConfiguration";
const std::string kWCD = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice";

// Builds a writable parameter node with _value, _type and _writable. The type defaults to
// xsd:string, so callers pass a type only for booleans.
json leaf(json v, const char* type = "xsd:string") {
  return {{"_value", std::move(v)}, {"_type", type}, {"_writable", true}};
}

// Two radios; a PPP connection in slot 1, an IP connection in slot 2 and a blank PPP node in slot 3.
json gatewayDoc() {
  json wlan = {{"1", {{"SSID", leaf("home")}, {"Enable", leaf(true, "xsd:boolean")}}},
               {"5", {{"SSID", leaf("home-5g")}, {"Enable", leaf(true, "xsd:boolean")}}}};
  // Slot 3's PPP node has an empty Username and Name. The sync test's name list includes only
  // slots 1 and 2, so this node shows which connections a sync leaves out.
  json wcd = {{"1", {{"WANPPPConnection", {{"1", {{"Username", leaf("user@isp")}}}}}}},
              {"2", {{"WANIPConnection", {{"1", {{"ConnectionStatus", leaf("Connected")}}}}}}},
              {"3", {{"WANPPPConnection", {{"1", {{"Username", leaf("")}, {"Name", leaf("")}}}}}}}};
  return {{"_id", kDev},
          {"_lastInform", "2026-01-01T00:00:00.000Z"},
          {"InternetGatewayDevice",
           {{"LANDevice", {{"1", {{"WLANConfiguration", wlan}}}}}, {"WANDevice", {{"1", {{"WANConnectionDevice", wcd}}}}}}}};
}

// The production cache contract in memory, so a test can see which entries a route drops.
class MemoryCache : public cache::CacheInterface {
 public:
  // A missing key comes back as a failed Result with the text "redis: nil", not as a null value.
  awaitable<Result<json>> Get(std::string key) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) co_return Fail("redis: nil");
    co_return it->second;
  }
  // The TTL argument is ignored, so an entry stays until Delete removes it.
  awaitable<Result<void>> Set(std::string key, json value, std::chrono::seconds) override {
    std::lock_guard lock(mu_);
    entries_[key] = std::move(value);
    co_return Ok();
  }
  awaitable<Result<void>> Delete(std::string key) override {
    std::lock_guard lock(mu_);
    entries_.erase(key);
    co_return Ok();
  }
  // Not an override: only the test calls it, to see whether a route dropped an entry.
  bool Has(const std::string& key) {
    std::lock_guard lock(mu_);
    return entries_.contains(key);
  }

 private:
  // Guards entries_, because the service's coroutines and the test thread calling Has both reach
  // the map.
  std::mutex mu_;
  std::map<std::string, json> entries_;
};

class WLANRoutes : public ::testing::Test {
 protected:
  // The simulator must be started before service() runs, because the harness options read
  // sim_.BaseURL().
  void SetUp() override {
    sim_.Start();
    sim_.AddDevice(gatewayDoc());
    svc_ = service();
  }
  // Each call builds a new harness. Tests that need a short deadline or a cache use the returned
  // one instead of svc_, and both harnesses talk to the same simulator.
  std::unique_ptr<testsupport::ServiceHarness> service(std::chrono::milliseconds deadline = 60s,
                                                      std::shared_ptr<cache::CacheInterface> cache = nullptr) {
    testsupport::ServiceHarness::Options o{.nbiURL = sim_.BaseURL(), .cache = std::move(cache)};
    o.timings.requestDeadline = deadline;
    return std::make_unique<testsupport::ServiceHarness>(o);
  }
  // Every request made this way carries the test API key, so it passes authentication.
  testsupport::HttpResult send(const std::string& method, const std::string& target, const std::string& body = "") {
    return svc_->Send(method, target, body, APIKeyHeader());
  }
  // Task bodies as posted, in order.
  std::vector<json> posts() {
    std::vector<json> out;
    for (auto& r : sim_.Requests())
      if (r.method == "POST") out.push_back(json::parse(r.body));
    return out;
  }
  // Counts the task polling a waiting route does. A route that answers without waiting leaves this
  // at 0.
  std::size_t taskPolls() {
    std::size_t n = 0;
    for (auto& r : sim_.Requests())
      if (r.method == "GET" && r.path.starts_with("/tasks")) ++n;
    return n;
  }
  // The task that follows a switch or parameter change, compared as a whole object, so any extra
  // field fails the match.
  static json refreshWLAN() { return {{"name", "refreshObject"}, {"objectName", kWLAN}}; }
  static std::string error(const testsupport::HttpResult& r) { return json::parse(r.body).value("error", "<none>"); }
  static std::string message(const testsupport::HttpResult& r) { return json::parse(r.body).value("message", "<none>"); }
  // Always targets kDev, for example wlanURL(5, "ssid") gives /api/devices/<kDev>/wlan/5/ssid.
  std::string wlanURL(int index, const std::string& route) {
    return "/api/devices/" + kDev + "/wlan/" + std::to_string(index) + "/" + route;
  }

  // Members are destroyed in reverse order: svc_ first, then env_, then sim_. The service
  // therefore stops before the simulator it talks to.
  acssim::Simulator sim_;
  testsupport::ScopedAuthEnv env_;
  std::unique_ptr<testsupport::ServiceHarness> svc_;
};

// ---- radio and security parameters ----

TEST_F(WLANRoutes, EveryParameterRouteSendsItsKindAndType) {
  // route is the URL segment and leaf the parameter name under the instance. value is the JSON
  // sent, sent is the exact text expected in the posted triple, and xsd is the type tag.
  struct Row {
    std::string route, leaf, value, sent, xsd;
    std::vector<std::string> wrong;  // other kinds, each refused
  };
  const std::vector<std::string> notNumber{R"("6")", "true", "[6]"};
  const std::vector<std::string> notBool{"1", R"("true")", "{}"};
  const std::vector<std::string> notString{"true", "5", "[]"};
  // The rows show that numbers are truncated toward zero, not floored: 2.7 sends 2, 6.9 sends 6,
  // -70.8 sends -70, and 3.2e1 arrives as the integer 32.
  const Row rows[] = {
      {"beacon-period", "X_FH_Beaconperiod", "100", "100", "xsd:unsignedInt", notNumber},
      {"channel", "Channel", "6", "6", "xsd:unsignedInt", notNumber},
      {"auto-channel", "AutoChannelEnable", "true", "true", "xsd:boolean", notBool},
      {"channel-width", "X_FH_ChannelWidth", "2.7", "2", "xsd:unsignedInt", notNumber},
      {"tx-power", "TransmitPower", "6.9", "6", "xsd:unsignedInt", notNumber},
      {"wmm", "WMMEnable", "false", "false", "xsd:boolean", notBool},
      {"beacon-type", "BeaconType", R"("11i")", R"("11i")", "xsd:string", notString},
      {"authentication-mode", "BasicAuthenticationMode", R"("PSKAuthentication")", R"("PSKAuthentication")", "xsd:string", notString},
      {"encryption", "BasicEncryptionModes", R"("AESEncryption")", R"("AESEncryption")", "xsd:string", notString},
      {"rekeying-interval", "RekeyingInterval", "-3", "-3", "xsd:unsignedInt", notNumber},
      {"mac-filter", "MACAddressControlEnabled", "true", "true", "xsd:boolean", notBool},
      {"band-steering", "X_FH_BandSteeringEnable", "1", "1", "xsd:unsignedInt", notNumber},
      {"mac-access-mode", "X_FH_MACAccessMode", "0.5", "0", "xsd:unsignedInt", notNumber},
      {"rssi-threshold-2g", "X_FH_RSSIThreshold_2G", "-70.8", "-70", "xsd:int", notNumber},
      {"rssi-threshold-5g", "X_FH_RSSIThreshold_5G", "-75", "-75", "xsd:int", notNumber},
      {"associate-num", "X_FH_AssociateNum", "3.2e1", "32", "xsd:unsignedInt", notNumber},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.route);
    // Cycles the instance through 1..8: rows one to eight use 1..8, then row nine gets 8 % 8 + 1 =
    // 1, so all sixteen rows stay in range.
    index = index % 8 + 1;
    // The refusal text depends only on the type tag, and every unsigned or signed integer shares
    // the number text.
    const std::string kindText = row.xsd == "xsd:boolean" ? "value must be a boolean"
                                 : row.xsd == "xsd:string" ? "value must be a string"
                                                           : "value must be a number";
    // Cleared per row so posts() sees only this row's tasks and the two-task count holds.
    sim_.ClearRequests();
    std::vector<std::string> bad = row.wrong;
    // null is added to every row's wrong kinds, and it is refused with the same kind text as the
    // others.
    bad.push_back("null");
    for (const auto& v : bad) {
      auto r = send("PUT", wlanURL(index, row.route), R"({"value":)" + v + "}");
      EXPECT_EQ(r.status, 400) << v;
      EXPECT_EQ(error(r), kindText) << v;
    }
    // A capitalised "Value" key does not count, so the body is treated as having no value and gets
    // the kind text.
    auto absent = send("PUT", wlanURL(index, row.route), R"({"Value":1,"other":"x"})");
    EXPECT_EQ(error(absent), kindText);
    // None of the refused requests reached the simulator as a task.
    EXPECT_TRUE(posts().empty());

    auto r = send("PUT", wlanURL(index, row.route), R"({"value":)" + row.value + "}");
    ASSERT_EQ(r.status, 200) << r.body;
    // Compared byte for byte: "message" precedes "success" and the body ends with a newline.
    EXPECT_EQ(r.body, R"({"message":"Parameter )" + row.route + " untuk WLAN " + std::to_string(index) +
                          R"( berhasil diubah","success":true})" + "\n");
    auto tasks = posts();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["name"], "setParameterValues");
    // Compared as text: an integer must not arrive as 6.0.
    EXPECT_EQ(tasks[0]["parameterValues"].dump(), "[[\"" + kWLAN + "." + std::to_string(index) + "." + row.leaf +
                                                      "\"," + row.sent + ",\"" + row.xsd + "\"]]");
    // A successful set is followed by exactly one refresh of the whole WLAN object.
    EXPECT_EQ(tasks[1], refreshWLAN());
  }
}

// Fails each request at a different stage. Path errors win even when the body is also broken, for
// example index 9 or 0 with body "[". Body errors come next, then the value checks.
TEST_F(WLANRoutes, ParameterRequestChecksComeInOrder) {
  struct Case {
    std::string target, body, error;
  } cases[] = {
      {wlanURL(9, "channel"), "[", "invalid path parameters"},
      {wlanURL(0, "channel"), "[", "invalid path parameters"},
      {"/api/devices/" + kDev + "/wlan/x/channel", "[", "invalid path parameters"},
      {"/api/devices/" + kDev + "/wlan/1.0/channel", "[", "invalid path parameters"},
      {wlanURL(1, "channel"), "[1]", "invalid JSON payload"},
      {wlanURL(1, "channel"), "", "invalid JSON payload"},
      {wlanURL(1, "channel"), "{\"value\":", "invalid JSON payload"},
      {wlanURL(1, "channel"), "\"text\"", "invalid JSON payload"},
      {wlanURL(1, "channel"), "null", "value must be a number"},
      {wlanURL(1, "channel"), "{}", "value must be a number"},
      // Truncation is defined only for numbers an integer can carry.
      {wlanURL(1, "channel"), R"({"value":1e300})", "value out of range"},
      {wlanURL(1, "channel"), R"({"value":18446744073709551615})", "value out of range"},
  };
  // Arrays, strings, empty and truncated bodies are payload errors, but a bare null body reaches
  // the value check as if the object were empty.
  for (const auto& c : cases) {
    auto r = send("PUT", c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.target << " " << c.body;
    EXPECT_EQ(error(r), c.error) << c.target << " " << c.body;
  }
  // No refused request reached the simulator, so every check ran before any NBI call.
  EXPECT_TRUE(sim_.Requests().empty());

  // "+5" and "05" are the instance 5; the largest integer passes whole; the last "value" wins.
  ASSERT_EQ(send("PUT", "/api/devices/" + kDev + "/wlan/+5/channel", R"({"value":36})").status, 200);
  // Duplicate keys: the later "value" wins. 9223372036854775807, the largest signed 64-bit value,
  // goes through whole, while 18446744073709551615 above is out of range.
  auto r = send("PUT", "/api/devices/" + kDev + "/wlan/05/rekeying-interval",
                R"({"value":1,"value":9223372036854775807})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(message(r), "Parameter rekeying-interval untuk WLAN 5 berhasil diubah");
  auto tasks = posts();
  // Two tasks per successful request, so tasks[2] is the set of the second request.
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[0]["parameterValues"][0][0], kWLAN + ".5.Channel");
  EXPECT_EQ(tasks[2]["parameterValues"].dump(), "[[\"" + kWLAN + ".5.RekeyingInterval\",9223372036854775807,\"xsd:unsignedInt\"]]");
}

TEST_F(WLANRoutes, ARefreshThatFailsStillAnswersSuccess) {
  // The device applies parameter sets but never runs a refresh: the refresh uses up what is
  // left of the request's one deadline, then the reply is still a success.
  auto svc = service(400ms);
  // Only refreshObject is held offline, so the set applies while the refresh waits until the 400
  // ms deadline runs out.
  sim_.SetTaskMode(kDev, "refreshObject", acssim::Mode::Offline);
  auto r = svc->Send("PUT", wlanURL(1, "wmm"), R"({"value":true})", APIKeyHeader());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(message(r), "Parameter wmm untuk WLAN 1 berhasil diubah");
  // The set reached the device document even though its refresh never ran.
  EXPECT_EQ(views::GetParameterValue(sim_.Document(kDev), kWLAN + ".1.WMMEnable"), "true");
  ASSERT_EQ(sim_.PendingTasks().size(), 1u);
  EXPECT_EQ(sim_.PendingTasks()[0]["name"], "refreshObject");

  // With the refresh POST now refused by the ACS, the route still answers 200.
  sim_.SetTaskMode(kDev, "refreshObject", acssim::Mode::Refuse);
  auto refused = send("PUT", wlanURL(5, "channel"), R"({"value":44})");
  EXPECT_EQ(refused.status, 200) << refused.body;
}

// ---- per-WLAN switches ----

TEST_F(WLANRoutes, PerWLANRoutesSendOneTripleAndRefreshAfterSwitches) {
  // Each case names its route, body, instance, the one expected triple, the reply message and
  // whether a refresh follows. Only enable and hidden are followed by a refresh. "hidden":true
  // sends SSIDAdvertisementEnabled false, and a missing or null hidden means visible. A
  // capitalised "Enable" key is accepted, and password ignores an extra "ssid" field.
  struct Case {
    std::string route, body;
    int index;
    std::string triple, message;
    bool refresh;
  } cases[] = {
      {"enable", R"({"enable":"1"})", 1, R"([")" + kWLAN + R"(.1.Enable",true,"xsd:boolean"])", "WLAN 1 diaktifkan", true},
      {"enable", R"({"Enable":"0"})", 5, R"([")" + kWLAN + R"(.5.Enable",false,"xsd:boolean"])", "WLAN 5 dinonaktifkan", true},
      {"ssid", R"({"ssid":"Rumah <5G> & co"})", 5, R"([")" + kWLAN + R"(.5.SSID","Rumah <5G> & co","xsd:string"])",
       "SSID WLAN 5 berhasil diubah menjadi Rumah <5G> & co", false},
      {"password", R"({"password":"rahasia 123","ssid":5})", 2,
       R"([")" + kWLAN + R"(.2.PreSharedKey.1.KeyPassphrase","rahasia 123","xsd:string"])", "Password WLAN 2 berhasil diubah", false},
      {"hidden", R"({"hidden":true})", 1, R"([")" + kWLAN + R"(.1.SSIDAdvertisementEnabled",false,"xsd:boolean"])",
       "SSID WLAN 1 dibuat tersembunyi", true},
      {"hidden", R"({})", 8, R"([")" + kWLAN + R"(.8.SSIDAdvertisementEnabled",true,"xsd:boolean"])", "SSID WLAN 8 dibuat terlihat", true},
      {"hidden", R"({"hidden":null})", 1, R"([")" + kWLAN + R"(.1.SSIDAdvertisementEnabled",true,"xsd:boolean"])",
       "SSID WLAN 1 dibuat terlihat", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body);
    // Cleared per case so tasks[0] is this case's set.
    sim_.ClearRequests();
    auto r = send("PUT", wlanURL(c.index, c.route), c.body);
    ASSERT_EQ(r.status, 200) << r.body;
    // Parsed before comparing, so key order does not matter here, unlike the exact-text checks
    // elsewhere.
    EXPECT_EQ(json::parse(r.body), json({{"success", true}, {"message", c.message}}));
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    auto tasks = posts();
    ASSERT_EQ(tasks.size(), c.refresh ? 2u : 1u);
    EXPECT_EQ(tasks[0]["parameterValues"].dump(), "[" + c.triple + "]");
    if (c.refresh) {
      EXPECT_EQ(tasks[1], refreshWLAN());
    }
  }
  EXPECT_NE(send("PUT", wlanURL(5, "ssid"), R"({"ssid":"a<b"})").body.find(R"(menjadi a\u003cb")"), std::string::npos);
}

TEST_F(WLANRoutes, PerWLANRefusals) {
  struct Case {
    std::string route, body, error;
    // Cases that omit the index use instance 1, and the index-0 and index-9 cases hit the path
    // check before the broken body is read.
    int index = 1;
  } cases[] = {
      {"enable", "{bad", "invalid path parameters", 0},
      {"ssid", "{bad", "invalid path parameters", 9},
      {"enable", R"({"enable":1})", "invalid JSON payload"},
      {"enable", R"({"enable":"true"})", "enable must be 0 or 1"},
      {"enable", R"({})", "enable must be 0 or 1"},
      {"enable", "", "invalid JSON payload"},
      {"ssid", R"({"ssid":""})", "SSID tidak boleh kosong"},
      {"ssid", R"({"ssid":["x"]})", "invalid JSON payload"},
      {"ssid", R"([])", "invalid JSON payload"},
      {"password", R"({"password":""})", "Password tidak boleh kosong"},
      {"password", "null", "Password tidak boleh kosong"},
      {"password", R"({"password":12345678})", "invalid JSON payload"},
      {"hidden", R"({"hidden":"true"})", "invalid JSON payload"},
      {"hidden", R"({"hidden":1})", "invalid JSON payload"},
  };
  // Wrong JSON types are payload errors, for example a numeric enable, password or a string
  // hidden. Wrong values of the right type get the route's own text, and a null body for password
  // counts as an empty password.
  for (const auto& c : cases) {
    auto r = send("PUT", wlanURL(c.index, c.route), c.body);
    EXPECT_EQ(r.status, 400) << c.route << " " << c.body;
    EXPECT_EQ(error(r), c.error) << c.route << " " << c.body;
  }
  auto x = send("PUT", "/api/devices/" + kDev + "/wlan/x/hidden", "{}");
  EXPECT_EQ(error(x), "invalid path parameters");
  // None of these refusals, including a non-numeric index, reached the simulator.
  EXPECT_TRUE(sim_.Requests().empty());

  // A GET on a PUT-only route gets 405 with an Allow header naming PUT.
  auto get = send("GET", wlanURL(1, "ssid"));
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.Header("Allow"), "PUT");
  EXPECT_EQ(send("PUT", wlanURL(1, "ssid"), R"({"ssid":"x"})").status, 200);
  // The same PUT that succeeded just above, sent without the API key, is refused with 401.
  EXPECT_EQ(testsupport::Request(svc_->Port(), "PUT", wlanURL(1, "ssid"), {}, R"({"ssid":"x"})").status, 401);
}

// ---- waiting and not waiting ----

TEST_F(WLANRoutes, PerWLANWaitsForTheTaskLegacyDoesNot) {
  // A 500 ms deadline keeps the timeout case short; every task sent to kDev stays pending while
  // the device is Offline.
  auto svc = service(500ms);
  auto put = [&](const std::string& target, const std::string& body) {
    return svc->Send("PUT", target, body, APIKeyHeader());
  };
  sim_.SetMode(kDev, acssim::Mode::Offline);

  // Legacy: answered as soon as the ACS took the task, which is still pending at the device.
  auto legacy = svc->Send("POST", "/api/devices/changessid?id=" + kDev, R"({"new_ssid":"later"})", APIKeyHeader());
  ASSERT_EQ(legacy.status, 200) << legacy.body;
  EXPECT_EQ(message(legacy), "Nama WiFi berhasil dikirim ke antrian Modem");
  EXPECT_EQ(sim_.PendingTasks().size(), 1u);
  EXPECT_EQ(taskPolls(), 0u);

  // Per-WLAN: a task the device never runs ends in the deadline's error, with the task's id.
  auto timedOut = put(wlanURL(1, "ssid"), R"({"ssid":"never"})");
  EXPECT_EQ(timedOut.status, 500);
  auto pending = sim_.PendingTasks();
  ASSERT_EQ(pending.size(), 2u);
  // The legacy task is pending[0], so the timed-out route's task is pending[1], and its id appears
  // in the error.
  EXPECT_EQ(error(timedOut), "timeout waiting for task " + pending[1]["_id"].get<std::string>());
  // At least two polls within 500 ms show that the route polled repeatedly, not once.
  EXPECT_GE(taskPolls(), 2u);

  // A device that runs the task after a few polls: the reply follows the change.
  json other = gatewayDoc();
  // A second device whose tasks finish only after three polls, so the route has to keep polling
  // before it can answer.
  const std::string slow = "00E0FC-HG6145F-FHTT00000002";
  other["_id"] = slow;
  sim_.AddDevice(other);
  sim_.SetMode(slow, acssim::Mode::Offline);
  sim_.CompleteAfterPolls(slow, 3);
  auto done = put("/api/devices/" + slow + "/wlan/1/enable", R"({"enable":"0"})");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(views::GetParameterValue(sim_.Document(slow), kWLAN + ".1.Enable"), "false");
  auto completed = sim_.CompletedTasks();
  // By the time the reply arrives both tasks have completed, the set before the refresh.
  ASSERT_EQ(completed.size(), 2u);
  EXPECT_EQ(completed[0]["name"], "setParameterValues");
  EXPECT_EQ(completed[1]["name"], "refreshObject");
}

// Sends a raw HTTP request outside the harness's Send. The test then watches the simulator, not
// the reply, to see whether the tasks still finish.
TEST_F(WLANRoutes, TheWaitOutlivesTheClient) {
  sim_.SetMode(kDev, acssim::Mode::Offline);
  sim_.CompleteAfterPolls(kDev, 5);
  const std::string body = R"({"hidden":true})";
  std::string raw = "PUT " + wlanURL(1, "hidden") + " HTTP/1.1\r\nHost: x\r\nX-API-Key: " + testsupport::kTestAPIKey +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  testsupport::RawExchange(svc_->Port(), raw, 10);
  // Waits up to 500 × 10 ms, about five seconds, stopping as soon as two tasks have completed.
  for (int i = 0; i < 500 && sim_.CompletedTasks().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  auto completed = sim_.CompletedTasks();
  ASSERT_EQ(completed.size(), 2u);
  EXPECT_EQ(completed[1]["name"], "refreshObject");
  EXPECT_EQ(views::GetParameterValue(sim_.Document(kDev), kWLAN + ".1.SSIDAdvertisementEnabled"), "false");
}

// Seeds the device-detail entry, runs all three legacy routes, then one per-WLAN route, checking
// the entry after each group.
TEST_F(WLANRoutes, LegacyChangesLeaveTheCachePerWLANChangesDropIt) {
  auto cache = std::make_shared<MemoryCache>();
  auto svc = service(60s, cache);
  const std::string key = "device_detail_" + kDev;
  auto post = [&](const std::string& target, const std::string& body) {
    return svc->Send("POST", target, body, APIKeyHeader());
  };
  // The 5 s TTL is ignored by MemoryCache, so only a Delete can remove the entry.
  testsupport::RunBlocking(cache->Set(key, json{{"_id", kDev}}, 5s));
  ASSERT_EQ(post("/api/devices/changewifi?id=" + kDev, R"({"new_password":"pw-1"})").status, 200);
  ASSERT_EQ(post("/api/devices/changessid?id=" + kDev, R"({"new_ssid":"s"})").status, 200);
  ASSERT_EQ(post("/api/devices/syncwifi?id=" + kDev, "").status, 200);
  // None of the legacy routes deleted the entry.
  EXPECT_TRUE(cache->Has(key));
  ASSERT_EQ(svc->Send("PUT", wlanURL(1, "ssid"), R"({"ssid":"s"})", APIKeyHeader()).status, 200);
  // One per-WLAN change removed device_detail_<id>.
  EXPECT_FALSE(cache->Has(key));
}

// ---- legacy routes ----

TEST_F(WLANRoutes, LegacyChangesAndTheirRefusals) {
  auto pw = send("POST", "/api/devices/changewifi?id=" + kDev, R"({"new_password":"kata sandi"})");
  ASSERT_EQ(pw.status, 200) << pw.body;
  EXPECT_EQ(pw.body, R"({"message":"Pergantian Password dikirim ke antrian OLT/Modem","success":true})" "\n");
  // A capitalised New_Password key and wlan=5 are accepted.
  auto pw5 = send("POST", "/api/devices/changewifi?id=" + kDev + "&wlan=5", R"({"New_Password":"x5"})");
  ASSERT_EQ(pw5.status, 200) << pw5.body;
  // The order of query parameters does not matter.
  auto ssid = send("POST", "/api/devices/changessid?wlan=5&id=" + kDev, R"({"new_ssid":"Rumah"})");
  EXPECT_EQ(message(ssid), "Nama WiFi berhasil dikirim ke antrian Modem");
  // An empty wlan= falls back to instance 1, as tasks[3] shows.
  auto ssid1 = send("POST", "/api/devices/changessid?id=" + kDev + "&wlan=", R"({"new_ssid":"Satu"})");
  EXPECT_EQ(ssid1.status, 200);

  auto tasks = posts();
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[0].dump(), R"({"name":"setParameterValues","parameterValues":[[")" + kWLAN +
                                 R"(.1.PreSharedKey.1.KeyPassphrase","kata sandi","xsd:string"]]})");
  EXPECT_EQ(tasks[1]["parameterValues"][0][0], kWLAN + ".5.PreSharedKey.1.KeyPassphrase");
  EXPECT_EQ(tasks[2]["parameterValues"].dump(), R"([[")" + kWLAN + R"(.5.SSID","Rumah","xsd:string"]])");
  EXPECT_EQ(tasks[3]["parameterValues"][0][0], kWLAN + ".1.SSID");
  EXPECT_EQ(views::GetParameterValue(sim_.Document(kDev), kWLAN + ".5.SSID"), "Rumah");
  // No legacy route polled for its task.
  EXPECT_EQ(taskPolls(), 0u);

  sim_.ClearRequests();
  // Legacy refusals say "Invalid JSON payload" with a capital I, and a missing new_password key
  // counts as empty. The wlan parameter must be a plain non-negative number, so -1 and a dotted
  // path are refused.
  struct Case {
    std::string target, body, error;
  } cases[] = {
      {"/api/devices/changewifi?id=" + kDev, "{bad", "Invalid JSON payload"},
      {"/api/devices/changewifi?id=" + kDev, "", "Invalid JSON payload"},
      {"/api/devices/changewifi?id=" + kDev, R"({"new_password":123})", "Invalid JSON payload"},
      {"/api/devices/changewifi?id=" + kDev, R"({"new_password":""})", "Password tidak boleh kosong"},
      {"/api/devices/changewifi?id=" + kDev, R"({"password":"x"})", "Password tidak boleh kosong"},
      {"/api/devices/changessid?id=" + kDev, "[]", "Invalid JSON payload"},
      {"/api/devices/changessid?id=" + kDev, R"({"new_ssid":null})", "Nama WiFi tidak boleh kosong"},
      // The instance becomes part of a parameter path: only a number may stand there.
      {"/api/devices/changessid?id=" + kDev + "&wlan=1.PreSharedKey.1", R"({"new_ssid":"x"})", "invalid wlan parameter"},
      {"/api/devices/changewifi?id=" + kDev + "&wlan=-1", R"({"new_password":"x"})", "invalid wlan parameter"},
  };
  for (const auto& c : cases) {
    auto r = send("POST", c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.target << " " << c.body;
    EXPECT_EQ(error(r), c.error) << c.target << " " << c.body;
  }
  // None of the legacy refusals reached the simulator.
  EXPECT_TRUE(sim_.Requests().empty());
}

TEST_F(WLANRoutes, SyncAsksForWiFiNamesThenKnownConnections) {
  auto r = send("POST", "/api/devices/syncwifi?id=" + kDev);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(message(r), "Menginstruksikan TR-069. Status WiFi sedang ditarik dari modem.");
  auto tasks = posts();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["name"], "getParameterValues");
  auto names = tasks[0]["parameterNames"].get<std::vector<std::string>>();
  // 38 names: 24 Wi-Fi names (8 instances × 3) followed by 14 connection names (7 for each of the
  // two known connections).
  ASSERT_EQ(names.size(), 38u);
  EXPECT_EQ(names[0], kWLAN + ".1.SSID");
  EXPECT_EQ(names[1], kWLAN + ".1.PreSharedKey.1.KeyPassphrase");
  EXPECT_EQ(names[2], kWLAN + ".1.PreSharedKey.1.PreSharedKey");
  EXPECT_EQ(names[23], kWLAN + ".8.PreSharedKey.1.PreSharedKey");
  const std::string ppp = kWCD + ".1.WANPPPConnection.1.";
  const std::string ip = kWCD + ".2.WANIPConnection.1.";
  // Only the PPP connection in slot 1 and the IP connection in slot 2 appear. The blank PPP node
  // in slot 3 adds no names.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 24, names.end()),
            (std::vector<std::string>{ppp + "Username", ppp + "Password", ppp + "ConnectionStatus",
                                      ppp + "ExternalIPAddress", ppp + "NATEnabled", ppp + "VLANID", ppp + "X_HW_VLAN",
                                      ppp + "Name", ip + "ConnectionStatus", ip + "ExternalIPAddress", ip + "NATEnabled",
                                      ip + "VLANID", ip + "X_HW_VLAN", ip + "Name"}));
  // The second sync task refreshes the WAN connection tree, not the WLAN object.
  EXPECT_EQ(tasks[1], json({{"name", "refreshObject"}, {"objectName", kWCD}}));

  // Unknown to the ACS: only the Wi-Fi names, both tasks still posted, the refusals not reported.
  sim_.ClearRequests();
  // An unknown id still gets 200 and both tasks, but with only the 24 Wi-Fi names.
  auto unknown = send("POST", "/api/devices/syncwifi?id=nope-nope");
  EXPECT_EQ(unknown.status, 200) << unknown.body;
  tasks = posts();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0]["parameterNames"].size(), 24u);
  EXPECT_EQ(tasks[1]["name"], "refreshObject");
  // Even with no id at all, the route answers 200.
  EXPECT_EQ(send("POST", "/api/devices/syncwifi").status, 200);
}

TEST_F(WLANRoutes, RefreshWLANWaitsForItsTask) {
  // A missing id is refused before any request reaches the simulator.
  EXPECT_EQ(error(send("POST", "/api/devices/refreshwlan")), "id parameter is required");
  EXPECT_TRUE(sim_.Requests().empty());
  auto r = send("POST", "/api/devices/refreshwlan?id=" + kDev);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(message(r), "Perintah refresh WLAN dikirim ke antrian");
  EXPECT_EQ(posts(), std::vector<json>{refreshWLAN()});

  // With a 300 ms deadline and the device offline, refreshwlan waits on its task and times out
  // with 500.
  auto svc = service(300ms);
  sim_.SetMode(kDev, acssim::Mode::Offline);
  auto late = svc->Send("POST", "/api/devices/refreshwlan?id=" + kDev, "", APIKeyHeader());
  EXPECT_EQ(late.status, 500);
  EXPECT_TRUE(error(late).starts_with("timeout waiting for task ")) << late.body;
}

// ---- faults ----

TEST_F(WLANRoutes, ACSFailuresAnswer500WithTheirText) {
  // The two fault texts are joined with " - " in the error that reaches the client.
  acssim::FaultSpec f;
  f.faultString = "Invalid arguments";
  f.detailFaultString = "Invalid parameter value";
  sim_.SetFault(kDev, f);
  sim_.SetMode(kDev, acssim::Mode::FaultLegacy);
  auto faulted = send("PUT", wlanURL(1, "channel"), R"({"value":14})");
  EXPECT_EQ(faulted.status, 500);
  EXPECT_EQ(error(faulted), "task faulted: Invalid arguments - Invalid parameter value");
  // The set failed: no refresh follows.
  EXPECT_EQ(posts().size(), 1u);

  // With every POST refused at 503, each route reports the status in its own wording. Sync ignores
  // the status and still answers 200.
  sim_.SetRefuseStatus(kDev, 503);
  EXPECT_EQ(error(send("PUT", wlanURL(1, "password"), R"({"password":"pw-x"})")),
            "SetParameterValues failed with status 503");
  EXPECT_EQ(error(send("POST", "/api/devices/changewifi?id=" + kDev, R"({"new_password":"pw-x"})")),
            "GenieACS menolak request (Status 503)");
  EXPECT_EQ(error(send("POST", "/api/devices/refreshwlan?id=" + kDev)), "RefreshObject failed with status 503");
  // Sync does not look at the NBI's statuses.
  EXPECT_EQ(send("POST", "/api/devices/syncwifi?id=" + kDev).status, 200);

  // With the simulator down, the transport error quotes the tasks URL and its connection_request
  // query. The legacy route adds its own prefix, while sync and the per-WLAN route pass the error
  // text as it is.
  sim_.SetDown(true);
  const std::string post = "Post \"" + sim_.BaseURL() + "/devices/" + kDev + "/tasks?connection_request\": ";
  auto legacy = send("POST", "/api/devices/changessid?id=" + kDev, R"({"new_ssid":"x"})");
  EXPECT_EQ(legacy.status, 500);
  EXPECT_TRUE(error(legacy).starts_with("Gagal menghubungi ACS API: " + post)) << legacy.body;
  auto sync = send("POST", "/api/devices/syncwifi?id=" + kDev);
  EXPECT_EQ(sync.status, 500);
  EXPECT_TRUE(error(sync).starts_with(post)) << sync.body;
  auto perWLAN = send("PUT", wlanURL(1, "enable"), R"({"enable":"1"})");
  EXPECT_EQ(perWLAN.status, 500);
  EXPECT_TRUE(error(perWLAN).starts_with(post)) << perWLAN.body;
  // Brings the simulator back up before the fixture tears down.
  sim_.SetDown(false);
}

TEST_F(WLANRoutes, WiFiPasswordsNeverReachTheLog) {
  // Captures log lines with debug logging on, so even debug-level output is checked for the
  // secret.
  testsupport::CapturedLog log;
  logger::SetDebug(true);
  const std::string secret = "Sangat-Rahasia-42";
  send("POST", "/api/devices/changewifi?id=" + kDev, R"({"new_password":")" + secret + "\"}");
  send("PUT", wlanURL(1, "password"), R"({"password":")" + secret + "\"}");
  // Covers a legacy change, a successful per-WLAN change and a per-WLAN fault. The faulted reply
  // body must not contain the secret either.
  sim_.SetMode(kDev, acssim::Mode::FaultCurrent);
  auto faulted = send("PUT", wlanURL(5, "password"), R"({"password":")" + secret + "\"}");
  EXPECT_EQ(faulted.status, 500);
  EXPECT_EQ(faulted.body.find(secret), std::string::npos);
  logger::SetDebug(false);
  auto lines = log.Lines();
  // At least three lines must be captured, so the per-line check below is not run over an empty
  // log.
  EXPECT_GE(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_EQ(l.find(secret), std::string::npos) << l;
}

}  // namespace
