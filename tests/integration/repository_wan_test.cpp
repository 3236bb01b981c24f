// The WAN provisioning log against a real PostgreSQL: every test works in a database of its
// own, so the schema is created from nothing and rows of other tests never interfere.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <pqxx/pqxx>

#include "repository/noop_wan_repository.hpp"
#include "repository/postgres_wan_repository.hpp"
#include "../support/services.hpp"

namespace {

using namespace std::chrono_literals;
using repository::NewPostgresWANRepository;
using repository::WANProvisioningRecord;
using testsupport::RunBlocking;

WANProvisioningRecord record(std::string device, int wan, int ppp, std::string action, std::string status) {
  WANProvisioningRecord r;
  r.DeviceID = std::move(device);
  r.WANConnectionIndex = wan;
  r.PPPConnectionIndex = ppp;
  r.Username = "user@isp";
  r.VLANID = "100";
  r.ServiceList = "INTERNET";
  r.LANInterface = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.1";
  r.Action = std::move(action);
  r.Status = std::move(status);
  r.CreatedAt = r.UpdatedAt = std::chrono::system_clock::now();
  return r;
}

pqxx::result query(const std::string& url, const std::string& sql) {
  pqxx::connection conn(url);
  pqxx::nontransaction tx(conn);
  return tx.exec(sql);
}

struct Row {
  std::string action, status, username, vlan, services, lan, task;
  bool usernameNull;
  double createdAt, updatedAt;  // epoch seconds
};

std::vector<Row> rows(const std::string& url) {
  std::vector<Row> out;
  for (const auto& r : query(url,
                             "SELECT action, status, COALESCE(username, ''), vlan_id, service_list, lan_interface, "
                             "last_task_id, username IS NULL, EXTRACT(EPOCH FROM created_at)::float8, "
                             "EXTRACT(EPOCH FROM updated_at)::float8 FROM wan_provisioning_records "
                             "ORDER BY device_id, wan_connection_index, ppp_connection_index")) {
    out.push_back(Row{r[0].as<std::string>(), r[1].as<std::string>(), r[2].as<std::string>(),
                      r[3].as<std::string>(), r[4].as<std::string>(), r[5].as<std::string>(),
                      r[6].as<std::string>(), r[7].as<bool>(), r[8].as<double>(), r[9].as<double>()});
  }
  return out;
}

double nowEpoch() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(PostgresWANRepository, CreatesTheTableExactlyAndIdempotently) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::CapturedLog quiet;
  testsupport::TempDatabase db(admin);
  auto repo = NewPostgresWANRepository(db.URL());
  ASSERT_TRUE(repo) << repo.error().message;

  std::vector<std::string> columns;
  for (const auto& r : query(db.URL(),
                             "SELECT column_name, data_type, COALESCE(character_maximum_length, 0), is_nullable, "
                             "COALESCE(column_default, '') FROM information_schema.columns "
                             "WHERE table_name = 'wan_provisioning_records' ORDER BY ordinal_position")) {
    columns.push_back(r[0].as<std::string>() + " " + r[1].as<std::string>() + " " + r[2].as<std::string>() + " " +
                      r[3].as<std::string>() + " " + r[4].as<std::string>());
  }
  const std::vector<std::string> expected{
      "device_id character varying 255 NO ",
      "wan_connection_index integer 0 NO ",
      "ppp_connection_index integer 0 NO ",
      "username character varying 255 YES ",
      "vlan_id character varying 50 YES ",
      "service_list character varying 255 YES ",
      "lan_interface character varying 255 YES ",
      "action character varying 50 YES ",
      "status character varying 50 YES ",
      "created_at timestamp with time zone 0 YES CURRENT_TIMESTAMP",
      "updated_at timestamp with time zone 0 YES CURRENT_TIMESTAMP",
      "last_task_id character varying 255 YES ",
  };
  EXPECT_EQ(columns, expected);

  std::vector<std::string> key;
  for (const auto& r : query(db.URL(),
                             "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
                             "AND a.attnum = ANY(i.indkey) WHERE i.indrelid = 'wan_provisioning_records'::regclass "
                             "AND i.indisprimary ORDER BY array_position(i.indkey::int2[], a.attnum)"))
    key.push_back(r[0].as<std::string>());
  EXPECT_EQ(key, (std::vector<std::string>{"device_id", "wan_connection_index", "ppp_connection_index"}));
  EXPECT_EQ(query(db.URL(), "SELECT count(*) FROM pg_indexes WHERE tablename = 'wan_provisioning_records'")[0][0]
                .as<int>(),
            1);

  // A second start finds the table and keeps its rows.
  ASSERT_TRUE(RunBlocking((*repo)->SaveProvisioning(record("D", 1, 1, "CREATE", "SUCCESS"), NoDeadline())));
  auto again = NewPostgresWANRepository(db.URL());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(rows(db.URL()).size(), 1u);
}

TEST(PostgresWANRepository, LaterEntryOverwritesAllButCreatedAt) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::TempDatabase db(admin);
  auto repo = NewPostgresWANRepository(db.URL());
  ASSERT_TRUE(repo) << repo.error().message;
  testsupport::CapturedLog log;

  ASSERT_TRUE(RunBlocking((*repo)->SaveProvisioning(record("D", 1, 1, "CREATE", "SUCCESS"), NoDeadline())));
  EXPECT_TRUE(log.HasInfo("[PostgresWANRepository] Successfully saved WAN Provisioning for Device D, Index 1.1"));
  auto first = rows(db.URL());
  ASSERT_EQ(first.size(), 1u);

  // Let the clock move on so that a kept created_at is told from a rewritten one.
  query(db.URL(), "SELECT pg_sleep(0.05)");
  auto edit = record("D", 1, 1, "EDIT", "VERIFIED");
  edit.Username = "";  // stored as an empty string, not NULL
  edit.VLANID = "";
  edit.LastTaskID = "task-7";
  edit.UpdatedAt = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);  // not stored
  const double before = nowEpoch();
  ASSERT_TRUE(RunBlocking((*repo)->SaveProvisioning(edit, NoDeadline())));

  auto second = rows(db.URL());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].action, "EDIT");
  EXPECT_EQ(second[0].status, "VERIFIED");
  EXPECT_EQ(second[0].username, "");
  EXPECT_FALSE(second[0].usernameNull);
  EXPECT_EQ(second[0].vlan, "");
  EXPECT_EQ(second[0].services, "INTERNET");
  EXPECT_EQ(second[0].task, "task-7");
  EXPECT_DOUBLE_EQ(second[0].createdAt, first[0].createdAt);
  EXPECT_GT(second[0].updatedAt, first[0].updatedAt);
  EXPECT_GE(second[0].updatedAt, before - 1.0) << "updated_at is the store's clock, not the record's";

  // Other indices and devices are rows of their own.
  ASSERT_TRUE(RunBlocking((*repo)->SaveProvisioning(record("D", 0, 0, "CREATE", "PENDING"), NoDeadline())));
  ASSERT_TRUE(RunBlocking((*repo)->SaveProvisioning(record("D", 1, 2, "CREATE", "SUCCESS"), NoDeadline())));
  ASSERT_TRUE(RunBlocking((*repo)->SaveProvisioning(record("E", 1, 1, "CREATE", "SUCCESS"), NoDeadline())));
  EXPECT_EQ(rows(db.URL()).size(), 4u);
}

TEST(PostgresWANRepository, RejectedValueIsLoggedAndLeavesTheRow) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::CapturedLog log;
  testsupport::TempDatabase db(admin);
  auto repo = NewPostgresWANRepository(db.URL());
  ASSERT_TRUE(repo) << repo.error().message;
  ASSERT_TRUE(RunBlocking((*repo)->SaveProvisioning(record("D", 0, 0, "CREATE", "PENDING"), NoDeadline())));

  const std::string status50(50, 'x');
  const std::string status51 = "FAILED: " + std::string(43, 'e');
  ASSERT_EQ(status51.size(), 51u);

  auto failed = RunBlocking((*repo)->SaveProvisioning(record("D", 0, 0, "CREATE", status51), NoDeadline()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "value too long for type character varying(50)");
  EXPECT_TRUE(log.HasInfo("[PostgresWANRepository] Error saving provisioning for device D: "
                          "value too long for type character varying(50)"));
  EXPECT_EQ(rows(db.URL()).at(0).status, "PENDING");

  // The pool is still good, and exactly 50 characters fit.
  ASSERT_TRUE(RunBlocking((*repo)->SaveProvisioning(record("D", 0, 0, "CREATE", status50), NoDeadline())));
  EXPECT_EQ(rows(db.URL()).at(0).status, status50);
}

TEST(PostgresWANRepository, ConcurrentWritesOfOneConnectionAllSucceed) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::CapturedLog quiet;
  testsupport::TempDatabase db(admin);
  auto repo = NewPostgresWANRepository(db.URL());
  ASSERT_TRUE(repo) << repo.error().message;
  auto store = *repo;

  constexpr int kWrites = 24;
  net::io_context io;
  std::atomic<int> ok{0};
  for (int i = 0; i < kWrites; ++i) {
    net::co_spawn(
        io,
        [store, i, &ok]() -> awaitable<void> {
          auto r = co_await store->SaveProvisioning(record("D", 2, 1, "PATCH", "S" + std::to_string(i)), NoDeadline());
          if (r) ++ok;
        },
        net::detached);
  }
  io.run();
  EXPECT_EQ(ok.load(), kWrites);
  EXPECT_EQ(rows(db.URL()).size(), 1u);
}

TEST(PostgresWANRepository, DeadlineBoundsTheWrite) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::CapturedLog quiet;
  testsupport::TempDatabase db(admin);
  auto repo = NewPostgresWANRepository(db.URL());
  ASSERT_TRUE(repo) << repo.error().message;

  auto late = RunBlocking((*repo)->SaveProvisioning(record("D", 1, 1, "EDIT", "X"), Clock::now() - 1s));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "context deadline exceeded");
  EXPECT_TRUE(rows(db.URL()).empty());

  // A statement still running at the deadline is cancelled by the server: hold the row lock
  // from another session so the upsert has to wait.
  ASSERT_TRUE(RunBlocking((*repo)->SaveProvisioning(record("D", 1, 1, "CREATE", "SUCCESS"), NoDeadline())));
  pqxx::connection blocker(db.URL());
  pqxx::work lock(blocker);
  lock.exec("SELECT 1 FROM wan_provisioning_records FOR UPDATE");
  auto blocked = RunBlocking((*repo)->SaveProvisioning(record("D", 1, 1, "EDIT", "Y"), Clock::now() + 1s));
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message.find("statement timeout"), std::string::npos) << blocked.error().message;
  lock.abort();
  EXPECT_EQ(rows(db.URL()).at(0).action, "CREATE");
  EXPECT_TRUE(RunBlocking((*repo)->SaveProvisioning(record("D", 1, 1, "EDIT", "Z"), NoDeadline())));
}

TEST(PostgresWANRepository, DatabaseThatIsGoneGivesErrors) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  // Start-up: nothing listening, a database that does not exist, a string libpq cannot read.
  const std::string deadPort = std::to_string(testsupport::FreeLoopbackPort());
  for (const std::string& url : {"host=127.0.0.1 port=" + deadPort + " user=postgres dbname=postgres",
                                 admin + " dbname=acsgate_no_such_database", std::string("not a connection string")}) {
    auto repo = NewPostgresWANRepository(url);
    ASSERT_FALSE(repo) << url;
    EXPECT_TRUE(repo.error().message.starts_with("failed to ping postgres db: ")) << repo.error().message;
  }

  // libpq repeats parts of a malformed connection string in its errors; start-up logs them,
  // so the password must not be among those parts.
  for (const std::string& url : {std::string("postgresql://acsgate:pw-s3cr3t@[::1/db"),
                                 std::string("postgresql://acsgate:pw-s3%zzcr3t@localhost/db"),
                                 std::string("host=127.0.0.1 password='pw-s3cr3t' port=notaport"),
                                 "postgresql://127.0.0.1:" + deadPort + "/db?password=pw-s3cr3t&sslmode=bogus"}) {
    auto repo = NewPostgresWANRepository(url);
    ASSERT_FALSE(repo) << url;
    EXPECT_EQ(repo.error().message.find("s3"), std::string::npos) << repo.error().message;
  }

  // Later: the database goes away under an open store.
  testsupport::CapturedLog log;
  testsupport::TempDatabase db(admin);
  auto repo = NewPostgresWANRepository(db.URL());
  ASSERT_TRUE(repo) << repo.error().message;
  ASSERT_TRUE(RunBlocking((*repo)->SaveProvisioning(record("D", 1, 1, "CREATE", "SUCCESS"), NoDeadline())));
  db.Drop();
  for (int i = 0; i < 2; ++i) {  // the broken pooled connection, then a failing reconnect
    auto r = RunBlocking((*repo)->SaveProvisioning(record("D", 1, 1, "EDIT", "X"), NoDeadline()));
    ASSERT_FALSE(r);
    EXPECT_TRUE(log.HasInfo("[PostgresWANRepository] Error saving provisioning for device D: " + r.error().message));
  }

  // Closed pool.
  ASSERT_TRUE((*repo)->Close());
  auto closed = RunBlocking((*repo)->SaveProvisioning(record("D", 1, 1, "EDIT", "X"), NoDeadline()));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "sql: database is closed");
}

TEST(PostgresWANRepository, PoolIsSharedThroughDB) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::CapturedLog quiet;
  testsupport::TempDatabase db(admin);
  auto repo = NewPostgresWANRepository(db.URL());
  ASSERT_TRUE(repo) << repo.error().message;
  ASSERT_TRUE(RunBlocking((*repo)->SaveProvisioning(record("D", 3, 1, "VLAN", "SUCCESS"), NoDeadline())));

  auto pool = (*repo)->DB();
  auto count = RunBlocking(pool->Run([](pqxx::connection& conn) {
    pqxx::work tx(conn);
    return tx.exec_params1("SELECT count(*) FROM wan_provisioning_records WHERE device_id = $1", "D")[0].as<int>();
  }));
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(*count, 1);

  auto bad = RunBlocking(pool->Run([](pqxx::connection& conn) {
    pqxx::work tx(conn);
    tx.exec("SELECT no_such_column FROM wan_provisioning_records");
  }));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "column \"no_such_column\" does not exist");
}

TEST(NoOpWANRepository, OnlyLogs) {
  testsupport::CapturedLog log;
  repository::NoOpWANRepository repo;
  EXPECT_TRUE(RunBlocking(repo.SaveProvisioning(record("D", 1, 1, "CREATE", "SUCCESS"), NoDeadline())));
  EXPECT_TRUE(RunBlocking(repo.SaveProvisioning(record("48575443-EG8145V5-X", 0, 0, "CREATE", "PENDING"), NoDeadline())));
  EXPECT_TRUE(log.HasInfo("[NoOpWANRepository] Simulated saving WAN Provisioning for Device D, Index 1.1"));
  EXPECT_TRUE(
      log.HasInfo("[NoOpWANRepository] Simulated saving WAN Provisioning for Device 48575443-EG8145V5-X, Index 0.0"));
  EXPECT_EQ(log.Lines().size(), 2u);
}

}  // namespace
