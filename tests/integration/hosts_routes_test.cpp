// The LAN host routes against the simulator; the five-second host entry against a real Redis.
#include <gtest/gtest.h>

#include <random>

#include "cache/redis_cache.hpp"
#include "service_harness.hpp"
#include "services.hpp"
#include "simulator.hpp"

namespace {

using testsupport::APIKeyHeader;

// Builds a read-only parameter in the NBI document shape, with the value under _value and
// _writable set to false.
json leaf(json v) { return {{"_value", std::move(v)}, {"_writable", false}}; }

json hostNode(const std::string& mac, const std::string& name) {
  return {{"_object", true}, {"MACAddress", leaf(mac)}, {"HostName", leaf(name)}, {"Active", leaf(true)}};
}

// A gateway with a host table of `hosts` and a WLAN node of instances 1 and 5 plus three attributes.
json gateway(const std::string& id, json hosts) {
  // update merges the host instances into the table's metadata keys, and a host key equal to a
  // metadata key would overwrite it.
  json table = {{"_object", true}, {"_writable", false}, {"_timestamp", "2024-01-01T00:00:00Z"}};
  table.update(hosts);
  // The reply's total_wlan of 5 is checked against this node, which has two instances and three
  // attributes.
  json wlan = {{"_object", true}, {"_writable", false}, {"_timestamp", "2024-01-01T00:00:00Z"},
               {"1", json::object()}, {"5", json::object()}};
  return {{"_id", id},
          {"InternetGatewayDevice",
           {{"LANDevice", {{"1", {{"Hosts", {{"Host", table}}}, {"WLANConfiguration", wlan}}}}}}}};
}

class HostsRoutes : public ::testing::Test {
 protected:
  void SetUp() override { sim_.Start(); }
  // The cache defaults to null; HostEntryInRedis is the test that passes a Redis cache.
  std::unique_ptr<testsupport::ServiceHarness> service(std::shared_ptr<cache::CacheInterface> cache = nullptr) {
    return std::make_unique<testsupport::ServiceHarness>(
        testsupport::ServiceHarness::Options{.nbiURL = sim_.BaseURL(), .cache = std::move(cache)});
  }
  // Keeps only the POST requests from the simulator log, so a test can count the tasks it sent.
  std::vector<acssim::LoggedRequest> posts() {
    std::vector<acssim::LoggedRequest> out;
    for (auto& r : sim_.Requests())
      if (r.method == "POST") out.push_back(r);
    return out;
  }
  acssim::Simulator sim_;
  testsupport::ScopedAuthEnv env_;
};

TEST_F(HostsRoutes, HostListReply) {
  // Host 4 has a HostName object that holds no _value, numeric lease and ack times, and Active
  // false.
  json odd = {{"_object", true},
              {"MACAddress", leaf("11:22:33:44:55:66")},
              {"HostName", {{"_object", false}, {"_writable", false}}},  // never fetched: no _value
              {"LeaseTimeRemaining", leaf(1000000)},
              {"AckTime", leaf(3600)},
              {"Active", leaf(false)}};
  // Hosts 1 and 4 carry a MAC address, host 2 has an empty one and host 3 has none; the reply must
  // list exactly two hosts, so hosts without a non-empty MAC are left out.
  sim_.AddDevice(gateway("AA-HOSTS-1", {{"1", hostNode("aa:aa:aa:aa:aa:01", "laptop")},
                                        {"2", hostNode("", "no-mac")},
                                        {"3", {{"HostName", leaf("no-mac-either")}}},
                                        {"4", odd}}));
  sim_.AddDevice(gateway("AA-HOSTS-EMPTY", json::object()));
  json bare = gateway("AA-NOTABLE-1", json::object());
  // Removing the Hosts node gives a device with no host table at all, as opposed to the empty
  // table of AA-HOSTS-EMPTY.
  bare["InternetGatewayDevice"]["LANDevice"]["1"].erase("Hosts");
  sim_.AddDevice(bare);
  auto svc = service();

  auto r = svc->Get("/api/devices/AA-HOSTS-1/hosts", APIKeyHeader());
  ASSERT_EQ(r.status, 200) << r.body;
  // ordered_json keeps the keys in the order served, so the check that follows fixes the key order
  // as well as the key set.
  auto reply = ordered_json::parse(r.body);
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"data", "success", "total_lan", "total_wlan"}));
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["total_lan"], 2);
  EXPECT_EQ(reply["total_wlan"], 5);
  ASSERT_EQ(reply["data"].size(), 2u);
  // The test does not fix the order of hosts in data, so each one is picked out by its MAC
  // address.
  ordered_json laptop = reply["data"][0]["mac_address"] == "aa:aa:aa:aa:aa:01" ? reply["data"][0] : reply["data"][1];
  ordered_json other = reply["data"][0]["mac_address"] == "aa:aa:aa:aa:aa:01" ? reply["data"][1] : reply["data"][0];
  // Absent leaves come back as empty strings and the boolean Active as the string "true". Dumping
  // the whole object also fixes the order of its keys.
  EXPECT_EQ(laptop.dump(),
            R"({"active":"true","host_name":"laptop","ip_address":"","mac_address":"aa:aa:aa:aa:aa:01",)"
            R"("address_source":"","interface_type":"","layer2_interface":"","device_type":"",)"
            R"("lease_time_remaining":"","ack_time":""})");
  EXPECT_EQ(other["active"], "false");
  // Numeric leaves are rendered as strings: 1000000 comes back as "1e+06" and 3600 as "3600".
  EXPECT_EQ(other["lease_time_remaining"], "1e+06");
  EXPECT_EQ(other["ack_time"], "3600");
  // The test requires only that the unfetched host name not be empty, not what fills it.
  EXPECT_FALSE(other["host_name"].get<std::string>().empty());

  for (std::string id : {"AA-HOSTS-EMPTY", "AA-NOTABLE-1"}) {
    auto none = json::parse(svc->Get("/api/devices/" + id + "/hosts", APIKeyHeader()).body);
    // An empty table and a missing table both give null data and a total_lan of 0.
    EXPECT_TRUE(none["data"].is_null()) << id;
    EXPECT_EQ(none["total_lan"], 0) << id;
  }

  auto missing = svc->Get("/api/devices/nope-nope/hosts", APIKeyHeader());
  // An unknown device gives 500 with the error text, not 404, and a request without the API key
  // gets 401.
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(json::parse(missing.body), json({{"error", "device tidak ditemukan"}}));
  EXPECT_EQ(svc->Get("/api/devices/AA-HOSTS-1/hosts").status, 401);
}

TEST_F(HostsRoutes, RefreshPostsOneTaskAndOnlyReportsWhatTheACSTook) {
  // The id holds a literal %20 and a slash; it is percent-encoded into one path segment on the way
  // in, and the NBI task path must carry the raw id.
  const std::string id = "C0B101-ZXHN%20H199A-ZTE/odd";
  sim_.AddDevice(gateway(id, json::object()));
  sim_.AddDevice(gateway("AA-OFFLINE-1", json::object()));
  sim_.SetMode("AA-OFFLINE-1", acssim::Mode::Offline);
  auto svc = service();

  auto r = svc->Send("POST", "/api/devices/" + PercentEncode(id) + "/hosts/refresh", "", APIKeyHeader());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"message":"Perintah refresh hosts dikirim ke antrian","success":true})" "\n");
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/devices/" + id + "/tasks");
  // The task is posted with a connection_request query parameter and a JSON body asking
  // refreshObject for the LAN hosts object.
  EXPECT_TRUE(sent[0].query.contains("connection_request"));
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(json::parse(sent[0].body),
            json({{"name", "refreshObject"}, {"objectName", "InternetGatewayDevice.LANDevice.1.Hosts"}}));

  // Queued for an offline device: still sent.
  EXPECT_EQ(svc->Send("POST", "/api/devices/AA-OFFLINE-1/hosts/refresh", "", APIKeyHeader()).status, 200);

  // No task exists when the ACS refuses it, so no success is claimed.
  auto unknown = svc->Send("POST", "/api/devices/AA-UNKNOWN-1/hosts/refresh", "", APIKeyHeader());
  // An NBI 404 for the task becomes a 500 whose error text carries the NBI status, and no success
  // message is sent.
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(json::parse(unknown.body), json({{"error", "GenieACS menolak refreshObject (Status 404)"}}));

  // With the simulator down, the route answers 500 with some error text; the simulator is brought
  // back up before the test ends.
  sim_.SetDown(true);
  auto down = svc->Send("POST", "/api/devices/AA-OFFLINE-1/hosts/refresh", "", APIKeyHeader());
  EXPECT_EQ(down.status, 500);
  EXPECT_FALSE(json::parse(down.body)["error"].get<std::string>().empty());
  sim_.SetDown(false);
}

TEST_F(HostsRoutes, HostEntryInRedis) {
  // Skips, or fails where services are required, when no Redis address is given.
  ACSGATE_SERVICE_OR_SKIP(addr, "ACSGATE_TEST_REDIS_ADDR");
  const std::string password = testsupport::ServiceEnv("ACSGATE_TEST_REDIS_PASSWORD").value_or("");
  auto cache = cache::NewRedisCache(addr, password);
  ASSERT_TRUE(cache) << cache.error().message;
  auto svc = service(*cache);
  auto redis = [&](std::vector<std::string> args) { return testsupport::RedisCommand(addr, password, args); };

  // Ids of this run only: the cache keys carry no prefix.
  const std::string run = std::to_string(std::random_device{}());
  const std::string id = "AA-HOSTS-" + run, noMac = "AA-NOMAC-" + run, noTable = "AA-NOTABLE-" + run;
  sim_.AddDevice(gateway(id, {{"1", hostNode("aa:aa:aa:aa:aa:01", "before")}}));
  sim_.AddDevice(gateway(noMac, {{"1", hostNode("", "no-mac")}}));
  json bare = gateway(noTable, json::object());
  bare["InternetGatewayDevice"]["LANDevice"]["1"].erase("Hosts");
  sim_.AddDevice(bare);
  auto hostName = [&]() {
    auto r = svc->Get("/api/devices/" + id + "/hosts", APIKeyHeader());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body)["data"][0]["host_name"];
  };

  EXPECT_EQ(hostName(), "before");
  // The simulator's request count is taken here so the second read can be shown to add no NBI
  // request.
  auto queries = sim_.Requests().size();
  EXPECT_EQ(hostName(), "before");
  EXPECT_EQ(sim_.Requests().size(), queries);  // the second read within the TTL stays in Redis

  // A changed document does not show through the host entry, even once the document is
  // fetched afresh...
  sim_.AddDevice(gateway(id, {{"1", hostNode("aa:aa:aa:aa:aa:01", "after")}}));
  // Deleting the cached device document forces a fresh fetch, yet the separate hosts_ entry still
  // answers "before".
  redis({"DEL", "device_detail_" + id});
  EXPECT_EQ(hostName(), "before");

  // ...until a refresh drops it; the cached document stays.
  ASSERT_EQ(svc->Send("POST", "/api/devices/" + id + "/hosts/refresh", "", APIKeyHeader()).status, 200);
  // value_or(std::nullopt) folds a failed Redis command into nullopt. After the refresh, the
  // hosts_ key must be gone and the device_detail_ key must remain.
  EXPECT_EQ(redis({"EXISTS", "hosts_" + id}).value_or(std::nullopt), "0");
  EXPECT_EQ(redis({"EXISTS", "device_detail_" + id}).value_or(std::nullopt), "1");
  redis({"DEL", "device_detail_" + id});
  EXPECT_EQ(hostName(), "after");

  // A damaged entry reads as a miss and is replaced.
  for (std::string damaged : {"{not json", R"([{"active":1}])", R"({"a":"b"})"}) {
    redis({"SET", "hosts_" + id, damaged, "EX", "5"});
    EXPECT_EQ(hostName(), "after") << damaged;
    auto stored = redis({"GET", "hosts_" + id});
    // The command result is an optional holding an optional value, so both layers must be set
    // before the stored text is parsed.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(json::parse(**stored)[0]["host_name"], "after") << damaged;
  }

  // No host table: nothing stored. A table without MAC addresses: the absent list is stored.
  EXPECT_EQ(svc->Get("/api/devices/" + noTable + "/hosts", APIKeyHeader()).status, 200);
  // A device with no host table leaves no hosts_ key behind.
  EXPECT_EQ(redis({"EXISTS", "hosts_" + noTable}).value_or(std::nullopt), "0");
  EXPECT_EQ(svc->Get("/api/devices/" + noMac + "/hosts", APIKeyHeader()).status, 200);
  // A table whose hosts all lack a MAC address stores the JSON text null.
  EXPECT_EQ(redis({"GET", "hosts_" + noMac}).value_or(std::nullopt), "null");

  // Every key this run made is deleted, because the Redis server outlives the test.
  redis({"DEL", "hosts_" + id, "hosts_" + noMac, "device_detail_" + id, "device_detail_" + noMac,
         "device_detail_" + noTable});
}

}  // namespace
