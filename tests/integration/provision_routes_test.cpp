// The CMS routes over real sockets, with the queue in a PostgreSQL database of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include <pqxx/pqxx>

#include "repository/postgres_provision_repository.hpp"
#include "repository/postgres_wan_repository.hpp"
#include "service_harness.hpp"
#include "services.hpp"

namespace {

using testsupport::APIKeyHeader;

// The 202 body for serial S1, with its keys in alphabetical order and a trailing newline.
const std::string kQueued202 =
    R"({"message":"Provisioning request queued","serial":"S1","status":"pending","success":true})"
    "\n";

class ProvisionRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto admin = testsupport::ServiceEnv("ACSGATE_TEST_DATABASE_URL");
    if (!admin) {
      // Fails instead of skipping when the run requires services.
      if (testsupport::ServicesRequired()) GTEST_FAIL() << "ACSGATE_TEST_DATABASE_URL is not set";
      GTEST_SKIP() << "ACSGATE_TEST_DATABASE_URL is not set";
    }
    // Each test gets a fresh database created from the admin URL, so row ids start at 1.
    db_ = std::make_unique<testsupport::TempDatabase>(*admin);
    auto wan = repository::NewPostgresWANRepository(db_->URL());
    ASSERT_TRUE(wan) << wan.error().message;
    // The provision repository shares the WAN repository's database handle.
    auto store = repository::NewPostgresProvisionRepository((*wan)->DB());
    ASSERT_TRUE(store) << store.error().message;
    testsupport::ServiceHarness::Options o{"http://127.0.0.1:9"};
    o.wanRepo = *wan;
    o.provisionRepo = *store;
    svc_ = std::make_unique<testsupport::ServiceHarness>(o);
  }
  testsupport::HttpResult submit(const std::string& body, std::vector<std::pair<std::string, std::string>> extra = {}) {
    auto headers = APIKeyHeader();
    headers.insert(headers.end(), extra.begin(), extra.end());
    return svc_->Send("POST", "/api/provision/cms", body, headers);
  }
  testsupport::HttpResult status(const std::string& serial) {
    return svc_->Get("/api/provision/status/" + serial, APIKeyHeader());
  }
  // A nontransaction commits each statement by itself, so rows the test inserts or updates are
  // seen by the service at once.
  pqxx::result query(const std::string& sql) {
    pqxx::connection conn(db_->URL());
    pqxx::nontransaction tx(conn);
    return tx.exec(sql);
  }
  std::vector<std::string> storedBodies() {
    std::vector<std::string> out;
    // Casting request_body to text gives the jsonb rendering, which orders keys by length, then
    // bytewise, and uses ", " and ": " separators.
    for (const auto& r : query("SELECT request_body::text FROM provision_queue ORDER BY id")) out.push_back(r[0].c_str());
    return out;
  }

  testsupport::CapturedLog quiet_;
  testsupport::ScopedAuthEnv env_;
  std::unique_ptr<testsupport::TempDatabase> db_;
  std::unique_ptr<testsupport::ServiceHarness> svc_;
};

TEST_F(ProvisionRoutes, SubmitStoresOnlyTheFieldsThatCarryValues) {
  auto r = submit(R"({"serial":"S1"})");
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, kQueued202);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");

  // Unknown keys, nulls and an empty interface list are dropped; keys match in any case.
  r = submit(R"({"SERIAL":"S1","foo":1,"name":null,"lan_interface":[],"Username":"u","vlan_id":100,)"
             R"("enable":false,"password":"pw","lan_interface":["LAN1"]})");
  // Keys match in any case. The second lan_interface replaces the empty first one, while unknown
  // keys and nulls are dropped and false is kept.
  EXPECT_EQ(r.status, 202) << r.body;
  EXPECT_EQ(storedBodies(), (std::vector<std::string>{
                                R"({"serial": "S1"})",
                                R"({"enable": false, "serial": "S1", "vlan_id": 100, "password": "pw", )"
                                R"("username": "u", "lan_interface": ["LAN1"]})",
                            }));
  // Both rows are pending and have no device id.
  EXPECT_EQ(query("SELECT count(*) FROM provision_queue WHERE status = 'pending' AND device_id IS NULL")[0][0].as<int>(),
            2);
}

TEST_F(ProvisionRoutes, BadSubmitsAreRefusedAndStoreNothing) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"", 400, "Invalid JSON payload"},
      {"{bad", 400, "Invalid JSON payload"},
      {R"({"serial":"S1","vlan_id":"2049"})", 400, "Invalid JSON payload"},
      {R"({"serial":5})", 400, "Invalid JSON payload"},
      {R"(["S1"])", 400, "Invalid JSON payload"},
      {R"({"serial":"S1","lan_interface":"LAN1"})", 400, "Invalid JSON payload"},
      {"{}", 400, "serial is required"},
      {"null", 400, "serial is required"},
      {R"({"serial":""})", 400, "serial is required"},
      {R"({"serial":null,"username":"u"})", 400, "serial is required"},
      {R"({"serial":")" + std::string(65, 'S') + R"("})", 500,
       "Failed to enqueue: value too long for type character varying(64)"},
  };
  for (const auto& c : cases) {
    auto r = submit(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(json::parse(r.body), json({{"error", c.error}})) << c.body;
  }
  // No refused body leaves a row, and both routes need the API key.
  EXPECT_TRUE(storedBodies().empty());
  EXPECT_EQ(svc_->Send("POST", "/api/provision/cms", R"({"serial":"S1"})").status, 401);
  EXPECT_EQ(svc_->Get("/api/provision/status/S1").status, 401);
}

TEST_F(ProvisionRoutes, StatusListsNewestFirstWithPasswordsMasked) {
  // A serial with no rows gets an empty history with success, not a 404.
  auto empty = status("S1");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"history":[],"serial":"S1","success":true,"total":0})"
                        "\n");

  ASSERT_EQ(submit(R"({"serial":"S1","username":"first","password":"pw-1"})").status, 202);
  ASSERT_EQ(submit(R"({"serial":"S1","username":"second","password":"pw-<2>"})").status, 202);
  ASSERT_EQ(submit(R"({"serial":"S2"})").status, 202);
  // A row written by other means, with the key in another spelling.
  query(R"(INSERT INTO provision_queue (serial_cms, request_body) VALUES ('S1', '{"PassWord":"pw-3"}'))");
  // Id 1 is the first submit for S1.
  query("UPDATE provision_queue SET status = 'done', device_id = 'DEV-1', error_message = '' WHERE id = 1");

  auto r = status("S1");
  ASSERT_EQ(r.status, 200);
  // No password value may appear anywhere in the body.
  EXPECT_EQ(r.body.find("pw-"), std::string::npos) << r.body;
  auto j = json::parse(r.body);
  EXPECT_EQ(j["serial"], "S1");
  EXPECT_EQ(j["success"], true);
  EXPECT_EQ(j["total"], 3);
  ASSERT_EQ(j["history"].size(), 3u);
  // Newest first: the inserted row (id 4) leads and id 1 comes last.
  EXPECT_EQ(j["history"][0]["id"], 4);
  EXPECT_EQ(j["history"][0]["request_body"], json({{"PassWord", "***MASKED***"}}));
  EXPECT_EQ(j["history"][1]["request_body"], json({{"serial", "S1"}, {"username", "second"}, {"password", "***MASKED***"}}));
  auto first = j["history"][2];
  EXPECT_EQ(first["status"], "done");
  EXPECT_EQ(first["device_id"], "DEV-1");
  // An empty error_message is omitted, and so is a device_id that was never set.
  EXPECT_FALSE(first.contains("error_message"));
  EXPECT_FALSE(j["history"][1].contains("device_id"));
  // Timestamps must be RFC 3339 with optional fractional seconds that never end in a zero.
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d))");
  for (const auto& item : j["history"]) {
    EXPECT_TRUE(std::regex_match(item["created_at"].get<std::string>(), rfc3339)) << item["created_at"];
    EXPECT_TRUE(std::regex_match(item["updated_at"].get<std::string>(), rfc3339)) << item["updated_at"];
  }
  // The stored rows keep the real values for the worker.
  EXPECT_EQ(query("SELECT request_body->>'password' FROM provision_queue WHERE id = 2")[0][0].as<std::string>(), "pw-<2>");

  // An encoded slash stays inside the serial.
  ASSERT_EQ(submit(R"({"serial":"AB/12"})").status, 202);
  // The status path decodes %2F, so AB/12 is found as one serial.
  EXPECT_EQ(json::parse(status("AB%2F12").body)["total"], 1);
}

TEST_F(ProvisionRoutes, RetriedSubmitWithIdempotencyKeyAddsNoRow) {
  const std::string body = R"({"serial":"S1","username":"u","vlan_id":100})";
  auto first = submit(body, {{"Idempotency-Key", "cms-42"}});
  EXPECT_EQ(first.status, 202);
  // The same fields in another order under the same key replay the first reply and add no row, so
  // bodies are compared by content rather than by bytes.
  auto again = submit(R"({"vlan_id":100, "username":"u", "serial":"S1"})", {{"Idempotency-Key", "cms-42"}});
  EXPECT_EQ(again.status, 202);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(storedBodies().size(), 1u);

  // Other content under a used key gets 409, and a 256-character key gets 400; neither adds a row.
  auto other = submit(R"({"serial":"S1","username":"v"})", {{"Idempotency-Key", "cms-42"}});
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(json::parse(other.body), json({{"error", "Idempotency-Key already used with a different request body"}}));
  auto tooLong = submit(body, {{"Idempotency-Key", std::string(256, 'k')}});
  EXPECT_EQ(tooLong.status, 400);
  EXPECT_EQ(json::parse(tooLong.body), json({{"error", "Idempotency-Key must be at most 255 characters"}}));
  EXPECT_EQ(storedBodies().size(), 1u);

  // Without the header every submit is a row of its own, as before.
  EXPECT_EQ(submit(body).body, kQueued202);
  EXPECT_EQ(submit(body).body, kQueued202);
  EXPECT_EQ(storedBodies().size(), 3u);
  // Only one row carries the key cms-42.
  EXPECT_EQ(query("SELECT count(*) FROM provision_queue WHERE idempotency_key = 'cms-42'")[0][0].as<int>(), 1);

  // Concurrent retries under one key still make one row.
  std::vector<std::thread> threads;
  // Six concurrent submits under one new key must all get 202 while leaving a single row.
  std::atomic<int> accepted{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      if (submit(body, {{"Idempotency-Key", "burst"}}).status == 202) ++accepted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 6);
  EXPECT_EQ(query("SELECT count(*) FROM provision_queue WHERE idempotency_key = 'burst'")[0][0].as<int>(), 1);
}

TEST(ProvisionRoutesNoDatabase, SubmitIsAcceptedAndNothingIsKept) {
  testsupport::ScopedAuthEnv env;
  testsupport::CapturedLog log;
  // With no repositories configured, a submit is still accepted and logged by serial, the status
  // is an empty history, and no log line contains the password.
  testsupport::ServiceHarness svc({"http://127.0.0.1:9"});
  auto r = svc.Send("POST", "/api/provision/cms", R"({"serial":"S1","password":"pw"})", APIKeyHeader());
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, kQueued202);
  EXPECT_TRUE(log.HasInfo("[NoOpProvisionRepository] Enqueue provisioning for serial S1"));
  auto s = svc.Get("/api/provision/status/S1", APIKeyHeader());
  EXPECT_EQ(s.body, R"({"history":[],"serial":"S1","success":true,"total":0})"
                    "\n");
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
}

}  // namespace
