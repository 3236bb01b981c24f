// The device detail routes, by id and by serial, against the simulator; with and without Redis.
#include <gtest/gtest.h>

#include <random>

#include "cache/redis_cache.hpp"
#include "service_harness.hpp"
#include "services.hpp"
#include "simulator.hpp"

namespace {

using testsupport::APIKeyHeader;

// Checks the detail replies built from the simulated NBI's documents: the enriched members added
// beside the raw tree, their key order, the lite form, lookup by serial, the error replies and the
// Redis copy. The fixture starts a simulator and a service without a cache. get sends the API key,
// checks the status and the JSON content type, and parses into ordered_json so member order can be
// compared. deviceQueries counts NBI device queries, which is how the Redis test sees a read
// served from the cache.
const std::string kX6 = "00259E-EG8145X6-48575443B73D0ABD";

// Member names of one object of the reply text, in the order they were written.
std::vector<std::string> keysInOrder(const ordered_json& obj) {
  // This needs ordered_json: a plain json object iterates its keys sorted, which would hide the
  // order under test.
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
  return keys;
}

// A writable xsd:string leaf in the document layout the simulator serves, with the given value
// moved into _value.
json leaf(json v) { return {{"_value", std::move(v)}, {"_type", "xsd:string"}, {"_writable", true}}; }

class DeviceDetail : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.Start();
    svc_ = std::make_unique<testsupport::ServiceHarness>(testsupport::ServiceHarness::Options{sim_.BaseURL()});
  }
  // Uses EXPECT, not ASSERT, so a wrong status or header is reported and the body is still parsed
  // and returned for the caller's own checks.
  ordered_json get(const std::string& target, int wantStatus = 200) {
    auto r = svc_->Get(target, APIKeyHeader());
    EXPECT_EQ(r.status, wantStatus) << target << ": " << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    return ordered_json::parse(r.body);
  }
  // Counts requests of any method whose path is /devices/. A read served from the cache leaves
  // this unchanged.
  int deviceQueries() {
    int n = 0;
    for (auto& r : sim_.Requests()) n += r.path == "/devices/";
    return n;
  }
  acssim::Simulator sim_;
  testsupport::ScopedAuthEnv env_;
  std::unique_ptr<testsupport::ServiceHarness> svc_;
};

TEST_F(DeviceDetail, RealDocumentIsEnrichedAndKeepsEveryOrder) {
  sim_.LoadDocumentFile(std::string(ACSGATE_DEVICE_FIXTURES_DIR) + "/huawei-eg8145x6.json");
  auto reply = get("/api/devices/detail?id=" + PercentEncode(kX6) + "&tab=clients");
  // The envelope writes data first, then success.
  EXPECT_EQ(keysInOrder(reply), (std::vector<std::string>{"data", "success"}));
  EXPECT_EQ(reply["success"], true);
  const auto& d = reply["data"];

  // The document's own members and the added ones, all in ascending byte order.
  auto keys = keysInOrder(d);
  // std::string ordering compares bytes, so is_sorted here checks the ascending byte order of the
  // merged members.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << ::testing::PrintToString(keys);
  EXPECT_EQ(d["_id"], kX6);
  EXPECT_TRUE(d.contains("InternetGatewayDevice"));
  EXPECT_TRUE(d["_lastInformRelative"].get<std::string>().ends_with(" hari yang lalu")) << d["_lastInformRelative"];

  // View rows keep their declared field order.
  ASSERT_EQ(d["_WANList"].size(), 1u);
  EXPECT_EQ(d["_WANList"][0]["IndexName"], "PPPoE (1.1)");
  auto wanKeys = keysInOrder(d["_WANList"][0]);
  EXPECT_EQ(wanKeys.front(), "IndexName");
  EXPECT_EQ(wanKeys.back(), "AddressingType");
  // Eight WLAN rows. Row 4 is instance 5; its SSID matches _SSID5G, and Has5G is true.
  ASSERT_EQ(d["_WLANList"].size(), 8u);
  EXPECT_EQ(keysInOrder(d["_WLANList"][4]),
            (std::vector<std::string>{"Index", "Enable", "Status", "SSID", "Password", "SSIDAdvertisementEnabled"}));
  EXPECT_EQ(d["_WLANList"][4]["Index"], "5");
  EXPECT_EQ(d["_WLANList"][4]["SSID"], d["_SSID5G"]);
  EXPECT_EQ(d["Has5G"], true);

  ASSERT_EQ(d["_Hosts"].size(), 3u);
  EXPECT_EQ(keysInOrder(d["_Hosts"][0]),
            (std::vector<std::string>{"active", "host_name", "ip_address", "mac_address", "address_source",
                                      "interface_type", "layer2_interface", "device_type", "lease_time_remaining",
                                      "ack_time"}));
  EXPECT_EQ(d["_Hosts"][0]["host_name"], "android-2c6c");
  EXPECT_EQ(d["_Hosts"][0]["active"], "true");
  EXPECT_EQ(d["total_lan"], 3);
  EXPECT_EQ(d["total_wlan"], 5);  // instances 1 and 5 plus _object, _timestamp, _writable
  EXPECT_EQ(d["_GlobalACLEnable"], "0");
  EXPECT_TRUE(d["_ACLList"].is_null());
  EXPECT_EQ(d["_PingState"].is_string(), true);

  // lite drops the raw tree after the views were read from it; only "true" exactly counts.
  auto lite = get("/api/devices/detail?id=" + PercentEncode(kX6) + "&lite=true");
  // lite=true removes the raw InternetGatewayDevice tree, yet the views equal those of the full
  // reply, so they were computed before the removal.
  EXPECT_FALSE(lite["data"].contains("InternetGatewayDevice"));
  EXPECT_EQ(lite["data"]["total_wlan"], 5);
  EXPECT_EQ(lite["data"]["_Hosts"], d["_Hosts"]);
  EXPECT_EQ(lite["data"]["_WLANList"], d["_WLANList"]);
  for (std::string notLite : {"TRUE", "1"})
    EXPECT_TRUE(get("/api/devices/detail?id=" + PercentEncode(kX6) + "&lite=" + notLite)["data"].contains("InternetGatewayDevice"))
        << notLite;
}

TEST_F(DeviceDetail, SparseDocuments) {
  // Never informed, a TR-181 tree, a WLAN node of four instances and three attributes, and
  // members of the document that the views replace.
  json wlan = {{"_object", true}, {"_writable", false}, {"_timestamp", "2024-01-01T00:00:00Z"}};
  // Four instances plus the three attribute members _object, _writable and _timestamp: total_wlan
  // below counts all seven.
  for (int i = 1; i <= 4; ++i) wlan[std::to_string(i)] = {{"SSID", leaf("net<" + std::to_string(i) + ">")}};
  // The stale _Hosts and total_lan members are overwritten by the views, which give null and 0
  // below.
  sim_.AddDevice({{"_id", "AA-TR098-1"},
                  {"_Hosts", "stale"},
                  {"total_lan", 99},
                  {"InternetGatewayDevice", {{"LANDevice", {{"1", {{"WLANConfiguration", wlan}}}}}}}});
  sim_.AddDevice({{"_id", "AA-TR181-1"},
                  {"_lastInform", "2020-01-01 00:00:00"},
                  {"Device", {{"WiFi", {{"SSID", {{"1", {{"SSID", leaf("tr181")}}}}}}}}}});

  auto raw = svc_->Get("/api/devices/detail?id=AA-TR098-1", APIKeyHeader());
  ASSERT_EQ(raw.status, 200);
  EXPECT_NE(raw.body.find("net\\u003c1\\u003e"), std::string::npos);
  EXPECT_EQ(raw.body.back(), '\n');
  auto d = json::parse(raw.body)["data"];
  // With no _lastInform at all, the relative time is a fixed placeholder text.
  EXPECT_EQ(d["_lastInformRelative"], "(Tidak ada)");
  EXPECT_EQ(d["total_wlan"], 7);
  EXPECT_TRUE(d["_Hosts"].is_null());
  EXPECT_EQ(d["total_lan"], 0);
  EXPECT_TRUE(d["_WANList"].is_null());
  // _SSID comes from instance 1. This document gets no Has5G member at all, not even false.
  EXPECT_EQ(d["_SSID"], "net<1>");
  EXPECT_EQ(d["_WIFIPassword"], "(Belum ditarik dari Modem)");
  EXPECT_FALSE(d.contains("Has5G"));
  EXPECT_EQ(d["_PingState"], "None");
  EXPECT_EQ(d["_ULState"], "");

  // For the TR-181 tree, _SSID is read from Device.WiFi.SSID.1, lite drops the Device tree, and
  // total_wlan is 0. This _lastInform text comes back unchanged rather than as a relative time.
  auto tr181 = get("/api/devices/detail?id=AA-TR181-1&lite=true")["data"];
  EXPECT_FALSE(tr181.contains("Device"));
  EXPECT_EQ(tr181["_SSID"], "tr181");
  EXPECT_EQ(tr181["total_wlan"], 0);
  EXPECT_EQ(tr181["_lastInformRelative"], "2020-01-01 00:00:00");
}

TEST_F(DeviceDetail, BySerial) {
  sim_.LoadDocumentFile(std::string(ACSGATE_DEVICE_FIXTURES_DIR) + "/huawei-eg8145x6.json");
  sim_.AddDevice({{"_id", "00259E-EG8145X7-48575443B73D0ABD"}});  // the serial occurs in both ids

  // Lower-case Huawei prefix, found through the rewritten search; the NBI's first match wins.
  auto r = get("/api/serial/hwtcb73d0abd?lite=true");
  EXPECT_EQ(r["data"]["_id"], kX6);
  // lite still carries the views: the fixture's 3 LAN hosts are counted.
  EXPECT_EQ(r["data"]["total_lan"], 3);
  EXPECT_FALSE(r["data"].contains("InternetGatewayDevice"));

  // An encoded slash stays inside the serial.
  EXPECT_EQ(get("/api/serial/ABC%2F123", 404), ordered_json({{"error", "Device not found"}}));
  auto search = sim_.Requests().back();
  // The last simulator request is the search. Its query parameter holds a JSON filter whose
  // _id.$regex carries the decoded serial.
  EXPECT_EQ(json::parse(search.query.at("query"))["_id"]["$regex"], "ABC/123");
}

TEST_F(DeviceDetail, Failures) {
  // A missing id answers 400 with its own message. An unknown id answers 500 carrying the client's
  // error text.
  EXPECT_EQ(get("/api/devices/detail", 400), ordered_json({{"error", "id parameter is required"}}));
  EXPECT_EQ(get("/api/devices/detail?id=nope-nope", 500),
            ordered_json({{"error", "Failed to fetch device: device tidak ditemukan"}}));
  // Without the API key header, both routes answer 401.
  EXPECT_EQ(svc_->Get("/api/devices/detail?id=x").status, 401);
  EXPECT_EQ(svc_->Get("/api/serial/x").status, 401);

  // With the NBI down, the search error is the route's prefix followed by the client's
  // connect-failure text.
  sim_.SetDown(true);
  auto down = get("/api/serial/FHTT0001", 500);
  EXPECT_TRUE(down["error"].get<std::string>().starts_with("Failed to search device: gagal terhubung ke GenieACS: "))
      << down;
  sim_.SetDown(false);

  // A base URL with an extra path makes the NBI answer 404, which surfaces as a 500 naming that
  // status.
  testsupport::ServiceHarness wrongBase({sim_.BaseURL() + "/nope"});
  auto status = wrongBase.Get("/api/serial/FHTT0001", APIKeyHeader());
  EXPECT_EQ(status.status, 500);
  EXPECT_EQ(json::parse(status.body)["error"], "Failed to search device: status response error: 404");
}

TEST_F(DeviceDetail, RedisServesTheSecondReadWithinItsLifetime) {
  ACSGATE_SERVICE_OR_SKIP(addr, "ACSGATE_TEST_REDIS_ADDR");
  const std::string password = testsupport::ServiceEnv("ACSGATE_TEST_REDIS_PASSWORD").value_or("");
  auto cache = cache::NewRedisCache(addr, password);
  ASSERT_TRUE(cache) << cache.error().message;
  // Only this service uses the cache; the fixture's svc_ stays without one.
  testsupport::ServiceHarness svc({.nbiURL = sim_.BaseURL(), .cache = *cache});

  // An id of this run only: the cache keys carry no prefix.
  const std::string id = "AA-DETAIL-" + std::to_string(std::random_device{}());
  json doc = {{"_id", id},
              {"InternetGatewayDevice",
               {{"LANDevice",
                 {{"1", {{"Hosts", {{"Host", {{"1", {{"MACAddress", leaf("aa:bb:cc:dd:ee:ff")}}}}}}}}}}}}}};
  sim_.AddDevice(doc);

  auto first = svc.Get("/api/devices/detail?id=" + id, APIKeyHeader());
  ASSERT_EQ(first.status, 200) << first.body;
  // Snapshot taken after the first fetch; the second fetch must add no device query.
  int queries = deviceQueries();
  auto second = svc.Get("/api/devices/detail?id=" + id, APIKeyHeader());
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(deviceQueries(), queries);
  // The cached copy gives the very same reply bytes as the NBI's text did.
  EXPECT_EQ(second.body, first.body);

  // The hosts entry is the host list itself, with its own five-second lifetime.
  auto stored = testsupport::RedisCommand(addr, password, {"GET", "hosts_" + id});
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(json::parse(**stored), json::parse(first.body)["data"]["_Hosts"]);
  // A TTL between 1 and 5 allows for the seconds that passed since the write.
  auto ttl = testsupport::RedisCommand(addr, password, {"TTL", "hosts_" + id});
  ASSERT_TRUE(ttl && *ttl);
  EXPECT_GE(std::stoi(**ttl), 1);
  EXPECT_LE(std::stoi(**ttl), 5);
  // Removes both keys this test wrote, since the shared Redis outlives the run.
  testsupport::RedisCommand(addr, password, {"DEL", "hosts_" + id, "device_detail_" + id});
}

}  // namespace
