// RedisCache against real redis-servers: the shared one for the data paths, private ones for
// authentication and for a server that goes away mid-test.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "cache/redis_cache.hpp"
#include "../support/services.hpp"

namespace {

using namespace std::chrono_literals;
using cache::NewRedisCache;
using testsupport::RedisCommand;
using testsupport::RunBlocking;

const std::string kConnectPrefix = "failed to connect to redis: ";

// Keys of this run, so parallel runs against one Redis never see each other's entries.
std::string uniqueKey(const std::string& name) {
  static const std::string run = std::to_string(std::random_device{}());
  return "acsgate-test:" + run + ":" + name;
}

TEST(RedisCache, StoresJSONWithExpiryAndReadsItBack) {
  ACSGATE_SERVICE_OR_SKIP(addr, "ACSGATE_TEST_REDIS_ADDR");
  const std::string password = testsupport::ServiceEnv("ACSGATE_TEST_REDIS_PASSWORD").value_or("");
  auto cache = NewRedisCache(addr, password);
  ASSERT_TRUE(cache) << cache.error().message;

  const json doc = {{"_id", "48575443-EG8145V5-HWTC1234"},
                    {"InternetGatewayDevice", {{"DeviceInfo", {{"UpTime", {{"_value", 3600}}}}}}},
                    {"note", "<b>&amp;</b>"},
                    {"list", json::array({1, 2.5, nullptr, true})}};
  const std::string key = uniqueKey("device_detail_x");
  auto set = RunBlocking((*cache)->Set(key, doc, 5s));
  ASSERT_TRUE(set) << set.error().message;

  auto got = RunBlocking((*cache)->Get(key));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, doc);

  // Stored as the system's JSON text, with an expiry of the given whole seconds.
  auto raw = RedisCommand(addr, password, {"GET", key});
  ASSERT_TRUE(raw && *raw);
  EXPECT_EQ(**raw, JSONText(doc));
  auto ttl = RedisCommand(addr, password, {"TTL", key});
  ASSERT_TRUE(ttl && *ttl);
  EXPECT_GE(std::stoi(**ttl), 1);
  EXPECT_LE(std::stoi(**ttl), 5);

  // A later Set replaces the value.
  ASSERT_TRUE(RunBlocking((*cache)->Set(key, json::array({"a"}), 30s)));
  EXPECT_EQ(RunBlocking((*cache)->Get(key)).value_or(json()), json::array({"a"}));
}

TEST(RedisCache, EntryDisappearsAfterItsTimeToLive) {
  ACSGATE_SERVICE_OR_SKIP(addr, "ACSGATE_TEST_REDIS_ADDR");
  auto cache = NewRedisCache(addr, testsupport::ServiceEnv("ACSGATE_TEST_REDIS_PASSWORD").value_or(""));
  ASSERT_TRUE(cache) << cache.error().message;
  const std::string key = uniqueKey("short_lived");
  ASSERT_TRUE(RunBlocking((*cache)->Set(key, json{{"v", 1}}, 1s)));

  // Poll rather than time: the entry must go, however slow this machine is.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !RunBlocking((*cache)->Get(key)).has_value();
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone);
}

TEST(RedisCache, MissingDeletedAndCorruptEntriesAreErrors) {
  ACSGATE_SERVICE_OR_SKIP(addr, "ACSGATE_TEST_REDIS_ADDR");
  const std::string password = testsupport::ServiceEnv("ACSGATE_TEST_REDIS_PASSWORD").value_or("");
  auto cache = NewRedisCache(addr, password);
  ASSERT_TRUE(cache) << cache.error().message;

  EXPECT_FALSE(RunBlocking((*cache)->Get(uniqueKey("never_set"))));

  const std::string key = uniqueKey("hosts_x");
  ASSERT_TRUE(RunBlocking((*cache)->Set(key, json::array({json{{"HostName", "pc"}}}), 5s)));
  ASSERT_TRUE(RunBlocking((*cache)->Get(key)));
  EXPECT_TRUE(RunBlocking((*cache)->Delete(key)));
  EXPECT_FALSE(RunBlocking((*cache)->Get(key)));
  EXPECT_TRUE(RunBlocking((*cache)->Delete(key))) << "deleting an absent key is no error";

  for (std::string corrupt : {"{not json", "", "[1,2", "\"unterminated"}) {
    const std::string bad = uniqueKey("corrupt");
    ASSERT_TRUE(RedisCommand(addr, password, {"SET", bad, corrupt, "EX", "30"}));
    EXPECT_FALSE(RunBlocking((*cache)->Get(bad))) << "stored text: " << corrupt;
  }
}

TEST(RedisCache, ConcurrentCallsShareTheConnectionPool) {
  ACSGATE_SERVICE_OR_SKIP(addr, "ACSGATE_TEST_REDIS_ADDR");
  auto cache = NewRedisCache(addr, testsupport::ServiceEnv("ACSGATE_TEST_REDIS_PASSWORD").value_or(""));
  ASSERT_TRUE(cache) << cache.error().message;
  auto c = *cache;

  constexpr int kOps = 64;
  net::io_context io;
  std::atomic<int> ok{0};
  for (int i = 0; i < kOps; ++i) {
    net::co_spawn(
        io,
        [c, i, &ok]() -> awaitable<void> {
          // Built outside the co_await: g++ 12 mis-compiles braced lists in coroutine frames.
          const std::string key = uniqueKey("concurrent_" + std::to_string(i));
          json value = json::object();
          value["i"] = i;
          if (!co_await c->Set(key, value, 30s)) co_return;
          auto got = co_await c->Get(key);
          if (got && *got == value) ++ok;
          co_await c->Delete(key);
        },
        net::detached);
  }
  io.run();
  EXPECT_EQ(ok.load(), kOps);
}

TEST(RedisCache, AuthenticatesWithThePassword) {
  ACSGATE_SERVICE_OR_SKIP(addr, "ACSGATE_TEST_REDIS_ADDR");
  const std::string secret = "s3cr3t-right";
  testsupport::PrivateRedis server(secret);
  auto started = server.Start();
  ASSERT_TRUE(started) << started.error().message;

  struct Case {
    std::string password;
    bool connects;
  };
  for (const Case& c : {Case{secret, true}, Case{"s3cr3t-other", false}, Case{"", false}}) {
    auto cache = NewRedisCache(server.Address(), c.password);
    EXPECT_EQ(cache.has_value(), c.connects) << "password '" << c.password << "'";
    if (!cache) {
      EXPECT_TRUE(cache.error().message.starts_with(kConnectPrefix)) << cache.error().message;
      EXPECT_EQ(cache.error().message.find(c.password.empty() ? secret : c.password), std::string::npos)
          << "a password leaked into the error: " << cache.error().message;
      continue;
    }
    ASSERT_TRUE(RunBlocking((*cache)->Set("k", json{{"auth", true}}, 5s)));
    EXPECT_EQ(RunBlocking((*cache)->Get("k")).value_or(json()), json({{"auth", true}}));
  }

  // A password for a server that has none is refused as well.
  testsupport::PrivateRedis open;
  ASSERT_TRUE(open.Start());
  EXPECT_FALSE(NewRedisCache(open.Address(), "unexpected"));
}

TEST(RedisCache, StartupFailsAgainstUnusableAddresses) {
  ACSGATE_SERVICE_OR_SKIP(addr, "ACSGATE_TEST_REDIS_ADDR");
  const std::string dead = "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  // A URL is not an address; neither is a host without a port. The error is logged at
  // start-up, so a password inside a mistaken URL must not show in it.
  for (const std::string& address : {dead, "redis://" + addr, "redis://:hunter2-in-url@" + addr,
                                     std::string("127.0.0.1"), std::string("127.0.0.1:notaport")}) {
    auto cache = NewRedisCache(address, "");
    ASSERT_FALSE(cache) << address;
    EXPECT_TRUE(cache.error().message.starts_with(kConnectPrefix)) << cache.error().message;
    EXPECT_EQ(cache.error().message.find("hunter2"), std::string::npos) << cache.error().message;
  }
}

TEST(RedisCache, ServerGoingAwayCountsAsMissesAndIsSurvived) {
  ACSGATE_SERVICE_OR_SKIP(addr, "ACSGATE_TEST_REDIS_ADDR");
  testsupport::PrivateRedis server;
  ASSERT_TRUE(server.Start());
  auto cache = NewRedisCache(server.Address(), "");
  ASSERT_TRUE(cache) << cache.error().message;
  auto c = *cache;
  ASSERT_TRUE(RunBlocking(c->Set("device_detail_A", json{{"_id", "A"}}, 30s)));
  ASSERT_TRUE(RunBlocking(c->Get("device_detail_A")));

  server.Stop();
  // Pooled connections now point at nothing: every call fails, none throws or hangs.
  EXPECT_FALSE(RunBlocking(c->Get("device_detail_A")));
  EXPECT_FALSE(RunBlocking(c->Set("device_detail_A", json{{"_id", "A"}}, 30s)));
  EXPECT_FALSE(RunBlocking(c->Delete("device_detail_A")));
  EXPECT_FALSE(RunBlocking(c->Get("device_detail_A")));

  // Back on the same port (empty, nothing persisted): the next calls reconnect.
  ASSERT_TRUE(server.Start());
  auto miss = RunBlocking(c->Get("device_detail_A"));
  ASSERT_FALSE(miss);
  auto set = RunBlocking(c->Set("device_detail_A", json{{"_id", "A2"}}, 30s));
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(RunBlocking(c->Get("device_detail_A")).value_or(json()), json({{"_id", "A2"}}));

  // A restart behind idle connections is absorbed by the first call after it.
  server.Stop();
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(RunBlocking(c->Set("device_detail_B", json{{"_id", "B"}}, 30s)));
  EXPECT_TRUE(RunBlocking(c->Get("device_detail_B")));
}

}  // namespace
