// The device cache as the service uses it: reads filled and served from a real Redis, dropped
// by changes, and never a reason for a request to fail.
#include <gtest/gtest.h>

#include "views/parameter_value.hpp"
#include "cache/redis_cache.hpp"
#include "service_harness.hpp"
#include "services.hpp"
#include "simulator.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::APIKeyHeader;

// Drives the service's device client and HTTP routes with a real Redis cache in front of the
// simulated NBI, and tells cache hits from misses by counting the NBI reads the simulator logged.
// Each test calls start first: it builds the cache, starts the simulator with one device, and
// deletes that device's keys. getDevice then fetches through the service's own client. A read
// served from Redis leaves the count unchanged; a miss, a corrupt entry or a dropped key adds one.
const std::string kDev = "00259E-EG8145V5-48575443CAC00001";

json device() {
  return {{"_id", kDev},
          {"_lastInform", "2026-12-16T10:00:00.000Z"},
          {"InternetGatewayDevice",
           {{"DeviceInfo", {{"ProvisioningCode", {{"_value", "v1"}, {"_type", "xsd:string"}, {"_writable", true}}}}}}}};
}

// Counts GET queries to the NBI's device collection. Both detail fetches and list searches land
// there, so this count is the tests' one measure of cache misses.
int nbiReads(acssim::Simulator& sim) {
  int n = 0;
  for (auto& r : sim.Requests())
    if (r.method == "GET" && r.path == "/devices/") ++n;
  return n;
}

class DeviceCache : public ::testing::Test {
 protected:
  // An ASSERT inside this void helper only returns from start, so a failed connect still lets the
  // calling test body run on.
  void start(const std::string& address, const std::string& password) {
    auto c = cache::NewRedisCache(address, password);
    ASSERT_TRUE(c.has_value()) << c.error().message;
    cache_ = *c;
    sim_.Start();
    sim_.AddDevice(device());
    testsupport::ServiceHarness::Options o{sim_.BaseURL()};
    o.cache = cache_;
    svc_ = std::make_unique<testsupport::ServiceHarness>(o);
    // Keys carry no prefix of their own: start each test from a clean slate for its keys.
    testsupport::RedisCommand(address, password, {"DEL", "device_detail_" + kDev, "devices_list_cac0_1", "devices_list_CAC0_1"});
  }
  Result<json> getDevice() {
    auto c = svc_->Client();
    return testsupport::RunSync<Result<json>>([c]() { return c->GetDevice(kDev); });
  }

  acssim::Simulator sim_;
  testsupport::ScopedAuthEnv env_;
  std::shared_ptr<cache::RedisCache> cache_;
  std::unique_ptr<testsupport::ServiceHarness> svc_;
};

TEST_F(DeviceCache, ReadsAreServedWithinTheirLifetimeAndChangesDropThem) {
  ACSGATE_SERVICE_OR_SKIP(addr, "ACSGATE_TEST_REDIS_ADDR");
  const std::string pw = testsupport::ServiceEnv("ACSGATE_TEST_REDIS_PASSWORD").value_or("");
  start(addr, pw);

  ASSERT_TRUE(getDevice().has_value());
  ASSERT_TRUE(getDevice().has_value());
  // The second fetch came from Redis: one NBI read for two fetches.
  EXPECT_EQ(nbiReads(sim_), 1);

  // The list: two cache keys for two spellings of one search, one NBI query each.
  svc_->Get("/api/devices?q=cac0", APIKeyHeader());
  svc_->Send("POST", "/api/devices/refresh?q=cac0", "", APIKeyHeader());
  // Reads now total 2: the first list search queried the NBI, and the refresh of that same search
  // added none.
  EXPECT_EQ(nbiReads(sim_), 2);
  svc_->Get("/api/devices?q=CAC0", APIKeyHeader());
  // The upper-case spelling is a key of its own, so it misses and the count reaches 3.
  EXPECT_EQ(nbiReads(sim_), 3);

  // A reboot leaves the document cached; a parameter change drops it.
  auto c = svc_->Client();
  ASSERT_TRUE(testsupport::RunSync<Result<void>>([c]() { return c->RebootDevice(kDev); }).has_value());
  ASSERT_TRUE(getDevice().has_value());
  // The reboot did not drop the cached document, so this fetch still leaves the count at 3.
  EXPECT_EQ(nbiReads(sim_), 3);
  json params = json::array({json::array({"InternetGatewayDevice.DeviceInfo.ProvisioningCode", "v2", "xsd:string"})});
  ASSERT_TRUE(testsupport::RunSync<Result<void>>([c, params]() {
                return c->SetParameterValues(DeadlineIn(5s), kDev, params);
              }).has_value());
  auto fresh = getDevice();
  ASSERT_TRUE(fresh.has_value());
  // The parameter change dropped the entry, so this read misses (count 4) and shows the new value
  // v2.
  EXPECT_EQ(nbiReads(sim_), 4);
  EXPECT_EQ(views::GetParameterValue(*fresh, "InternetGatewayDevice.DeviceInfo.ProvisioningCode"), "v2");
}

TEST_F(DeviceCache, CorruptEntryFallsBackToTheNBI) {
  ACSGATE_SERVICE_OR_SKIP(addr, "ACSGATE_TEST_REDIS_ADDR");
  const std::string pw = testsupport::ServiceEnv("ACSGATE_TEST_REDIS_PASSWORD").value_or("");
  start(addr, pw);
  // Invalid text and valid JSON that is not a device object are both treated as misses and fetched
  // again.
  for (std::string bad : {"not json", "[1,2,3]"}) {
    testsupport::RedisCommand(addr, pw, {"SET", "device_detail_" + kDev, bad, "EX", "30"});
    auto doc = getDevice();
    ASSERT_TRUE(doc.has_value()) << bad;
    EXPECT_EQ((*doc)["_id"], kDev);
  }
  // One NBI read per corrupt entry: neither stored text was ever served.
  EXPECT_EQ(nbiReads(sim_), 2);
}

TEST_F(DeviceCache, RedisStoppingMidRunLeavesListAndDetailWorking) {
  ACSGATE_SERVICE_OR_SKIP(addr, "ACSGATE_TEST_REDIS_ADDR");
  testsupport::PrivateRedis redis;
  ASSERT_TRUE(redis.Start().has_value());
  start(redis.Address(), "");
  EXPECT_EQ(svc_->Get("/api/devices", APIKeyHeader()).status, 200);
  // The first list search cost one read. Once Redis stops, every call goes to the NBI and still
  // answers 200, so the two identical parameter reads count separately, giving 4 in all.
  redis.Stop();
  EXPECT_EQ(svc_->Get("/api/devices?q=x", APIKeyHeader()).status, 200);
  EXPECT_EQ(svc_->Get("/api/devices/" + kDev + "/parameters", APIKeyHeader()).status, 200);
  EXPECT_EQ(svc_->Get("/api/devices/" + kDev + "/parameters", APIKeyHeader()).status, 200);
  EXPECT_EQ(nbiReads(sim_), 4);
}

}  // namespace
