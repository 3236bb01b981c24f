// The CMS provision queue store against a real PostgreSQL, each test in a database of its own.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <pqxx/pqxx>

#include "repository/noop_provision_repository.hpp"
#include "repository/postgres_provision_repository.hpp"
#include "repository/postgres_wan_repository.hpp"
#include "service_harness.hpp"
#include "services.hpp"

namespace {

using repository::NewPostgresProvisionRepository;
using repository::NewPostgresWANRepository;
using testsupport::RunBlocking;

pqxx::result query(const std::string& url, const std::string& sql) {
  pqxx::connection conn(url);
  pqxx::nontransaction tx(conn);
  return tx.exec(sql);
}

// Builds the WAN repository first because the provision store is made on its DB handle, and throws
// on either error so a test gets an exception instead of an error value to unpack. Opening the
// store is what creates or upgrades the schema.
std::shared_ptr<repository::PostgresProvisionRepository> openStore(const std::string& url) {
  auto wan = NewPostgresWANRepository(url);
  if (!wan) throw std::runtime_error(wan.error().message);
  auto store = NewPostgresProvisionRepository((*wan)->DB());
  if (!store) throw std::runtime_error(store.error().message);
  return *store;
}

// Flattens each column into one "name type length nullable default" string, in column order, so a
// whole table compares as one vector. COALESCE turns a missing length into 0 and a missing default
// into an empty string, which is why lines such as "serial_cms character varying 64 NO " end in a
// space.
std::vector<std::string> columnsOf(const std::string& url, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& r : query(url, "SELECT column_name, data_type, COALESCE(character_maximum_length, 0), is_nullable, "
                                  "COALESCE(column_default, '') FROM information_schema.columns WHERE table_name = '" +
                                      table + "' ORDER BY ordinal_position")) {
    out.push_back(r[0].as<std::string>() + " " + r[1].as<std::string>() + " " + r[2].as<std::string>() + " " +
                  r[3].as<std::string>() + " " + r[4].as<std::string>());
  }
  return out;
}

// Starts from a queue table that has only the older eight columns, then checks the store adds what
// it needs without touching what is there.
TEST(PostgresProvisionRepository, CreatesTheSchemaAndUpgradesAnOlderTable) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  // Held for its scope only; nothing in this test reads it.
  testsupport::CapturedLog quiet;
  testsupport::TempDatabase db(admin);
  // A queue table as an earlier release created it, with a row waiting in it.
  query(db.URL(),
        "CREATE TABLE provision_queue (id SERIAL PRIMARY KEY, serial_cms VARCHAR(64) NOT NULL, request_body JSONB NOT "
        "NULL, status VARCHAR(20) NOT NULL DEFAULT 'pending', device_id VARCHAR(128), error_message TEXT, created_at "
        "TIMESTAMP WITH TIME ZONE DEFAULT CURRENT_TIMESTAMP, updated_at TIMESTAMP WITH TIME ZONE DEFAULT "
        "CURRENT_TIMESTAMP)");
  query(db.URL(), R"(INSERT INTO provision_queue (serial_cms, request_body) VALUES ('OLD1', '{"serial":"OLD1"}'))");

  // This first open runs the upgrade; the same store is used for the read at the end.
  auto store = openStore(db.URL());
  // The eight old columns keep their positions and defaults, and the three new nullable columns
  // are appended after them in ordinal order.
  const std::vector<std::string> queue{
      "id integer 0 NO nextval('provision_queue_id_seq'::regclass)",
      "serial_cms character varying 64 NO ",
      "request_body jsonb 0 NO ",
      "status character varying 20 NO 'pending'::character varying",
      "device_id character varying 128 YES ",
      "error_message text 0 YES ",
      "created_at timestamp with time zone 0 YES CURRENT_TIMESTAMP",
      "updated_at timestamp with time zone 0 YES CURRENT_TIMESTAMP",
      "idempotency_key character varying 255 YES ",
      "claimed_by character varying 255 YES ",
      "claimed_at timestamp with time zone 0 YES ",
  };
  EXPECT_EQ(columnsOf(db.URL(), "provision_queue"), queue);
  EXPECT_EQ(columnsOf(db.URL(), "serial_mapping"), (std::vector<std::string>{
                                                        "id integer 0 NO nextval('serial_mapping_id_seq'::regclass)",
                                                        "serial_cms character varying 64 NO ",
                                                        "serial_acs character varying 64 YES ",
                                                        "device_id character varying 128 YES ",
                                                        "vendor character varying 32 YES ",
                                                        "created_at timestamp with time zone 0 YES CURRENT_TIMESTAMP",
                                                    }));
  std::vector<std::string> indexes;
  for (const auto& r : query(db.URL(), "SELECT indexname FROM pg_indexes WHERE tablename IN ('provision_queue', "
                                       "'serial_mapping') ORDER BY indexname"))
    indexes.push_back(r[0].as<std::string>());
  // The names come sorted by the ORDER BY. The list holds both primary keys and the unique key on
  // serial_mapping.serial_cms, next to the store's own four indexes.
  EXPECT_EQ(indexes, (std::vector<std::string>{"idx_provision_queue_idempotency", "idx_provision_queue_serial",
                                               "idx_provision_queue_status", "idx_serial_mapping_cms",
                                               "provision_queue_pkey", "serial_mapping_pkey",
                                               "serial_mapping_serial_cms_key"}));

  // The old row survives the upgrade and a second start, and is still waiting.
  ASSERT_NO_THROW(openStore(db.URL()));
  // Runs schema setup again on a database that is already upgraded; it must neither throw nor
  // disturb the old row.
  auto pending = RunBlocking(store->GetPending(NoDeadline()));
  ASSERT_TRUE(pending) << pending.error().message;
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].SerialCMS, "OLD1");
}

TEST(PostgresProvisionRepository, QueueOrderReadsAndUpdates) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::TempDatabase db(admin);
  auto store = openStore(db.URL());
  // The capture starts after the store is open, so it only sees lines from the calls below.
  testsupport::CapturedLog log;

  // Rows get ids 1, 2 and 3 in this order: two for S1, then one for S2.
  ASSERT_TRUE(RunBlocking(store->Enqueue("S1", R"({"serial":"S1","vlan_id":100})", NoDeadline())));
  ASSERT_TRUE(RunBlocking(store->Enqueue("S1", R"({"serial":"S1", "password":"pw"})", NoDeadline())));
  ASSERT_TRUE(RunBlocking(store->Enqueue("S2", R"({"serial":"S2"})", NoDeadline())));
  EXPECT_TRUE(log.HasInfo("[PostgresProvisionRepository] Enqueued provisioning for serial S1"));
  // Creation times as a CMS would have left them: S2 first, then the two S1 rows.
  query(db.URL(), "UPDATE provision_queue SET created_at = TIMESTAMPTZ '2026-01-01 10:00:00+00' WHERE id = 1");
  // Row 2 is half a second after row 1, so the order below also shows that fractional seconds take
  // part in sorting.
  query(db.URL(), "UPDATE provision_queue SET created_at = TIMESTAMPTZ '2026-01-01 10:00:00.5+00' WHERE id = 2");
  query(db.URL(), "UPDATE provision_queue SET created_at = TIMESTAMPTZ '2026-01-01 09:00:00+00' WHERE id = 3");

  // Pending rows come back oldest created_at first, so the order is 3, 1, 2 rather than id order.
  auto pending = RunBlocking(store->GetPending(NoDeadline()));
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 3u);
  EXPECT_EQ((*pending)[0].ID, 3);
  EXPECT_EQ((*pending)[1].ID, 1);
  EXPECT_EQ((*pending)[2].ID, 2);

  // A serial's history is newest first: row 2 (10:00:00.5) comes before row 1 (10:00:00).
  auto history = RunBlocking(store->GetStatus("S1", NoDeadline()));
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].ID, 2);
  // JSONB's normal form, the password kept as stored; NULL columns read as empty and left out.
  EXPECT_EQ((*history)[0].RequestBody, R"({"serial": "S1", "password": "pw"})");
  // TZ is set to UTC and tzset re-reads it, so ToJSON renders times with a Z suffix.
  testsupport::ScopedEnv utc("TZ", "UTC");
  tzset();
  auto j = repository::ToJSON((*history)[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // ToJSON emits keys in a fixed order and leaves out device_id and error_message here, because
  // both are still NULL.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "serial_cms", "request_body", "status", "created_at", "updated_at"}));
  // request_body is embedded as parsed JSON, not as the stored text, so JSONB's spacing does not
  // show.
  EXPECT_EQ(j["request_body"], ordered_json::parse(R"({"serial":"S1","password":"pw"})"));
  // The half second is kept as ".5"; trailing zeros of the fraction are dropped.
  EXPECT_EQ(j["created_at"], "2026-01-01T10:00:00.5Z");
  // An unknown serial gives an empty list, not an error.
  EXPECT_TRUE(RunBlocking(store->GetStatus("nobody", NoDeadline()))->empty());

  ASSERT_TRUE(RunBlocking(store->UpdateStatus(1, "done", "DEV-1", "", NoDeadline())));
  // An id with no row still reports success.
  ASSERT_TRUE(RunBlocking(store->UpdateStatus(999, "done", "X", "", NoDeadline())));
  auto after = RunBlocking(store->GetStatus("S1", NoDeadline()));
  // Index 1 is row 1, because the history is newest first.
  EXPECT_EQ((*after)[1].Status, "done");
  EXPECT_EQ((*after)[1].DeviceID, "DEV-1");
  // An empty message is written as '' rather than NULL, yet ToJSON below still leaves it out, so
  // it treats an empty value like a missing one.
  auto row = query(db.URL(), "SELECT error_message IS NULL, error_message FROM provision_queue WHERE id = 1");
  EXPECT_FALSE(row[0][0].as<bool>()) << "an empty message is stored as an empty string";
  EXPECT_EQ(repository::ToJSON((*after)[1]).count("error_message"), 0u);
  // Row 1 is done, so it is no longer pending, but rows are never deleted: all three remain.
  EXPECT_EQ(RunBlocking(store->GetPending(NoDeadline()))->size(), 2u);
  EXPECT_EQ(query(db.URL(), "SELECT count(*) FROM provision_queue")[0][0].as<int>(), 3);

  // A serial longer than its column is the server's error, logged by Enqueue.
  auto tooLong = RunBlocking(store->Enqueue(std::string(65, 'S'), R"({"serial":"x"})", NoDeadline()));
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message, "value too long for type character varying(64)");
  EXPECT_TRUE(log.HasInfo("[PostgresProvisionRepository] Enqueue error: value too long for type character varying(64)"));
}

TEST(PostgresProvisionRepository, MappingUpsertKeepsIdAndCreation) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::CapturedLog quiet;
  testsupport::TempDatabase db(admin);
  auto store = openStore(db.URL());

  // With no mapping row for the serial, GetMapping returns an error value rather than an empty
  // mapping.
  EXPECT_FALSE(RunBlocking(store->GetMapping("S1", NoDeadline())));
  repository::SerialMapping m;
  m.SerialCMS = "S1";
  m.DeviceID = "DEV-A";
  ASSERT_TRUE(RunBlocking(store->SaveMapping(m, NoDeadline())));
  // Creation time is moved back so the check after the second save can see whether the upsert kept
  // it.
  query(db.URL(), "UPDATE serial_mapping SET created_at = TIMESTAMPTZ '2026-01-01 00:00:00+00'");
  m.DeviceID = "DEV-B";
  m.Vendor = "Huawei";
  // The second save hits the unique serial_cms key. It replaces device_id and vendor but keeps id
  // 1 and the original created_at.
  ASSERT_TRUE(RunBlocking(store->SaveMapping(m, NoDeadline())));

  auto got = RunBlocking(store->GetMapping("S1", NoDeadline()));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->ID, 1);
  EXPECT_EQ(got->DeviceID, "DEV-B");
  EXPECT_EQ(got->Vendor, "Huawei");
  // serial_acs is absent from the dump because it was never set; created_at is the backdated
  // value, rendered in UTC.
  EXPECT_EQ(repository::ToJSON(*got).dump(),
            R"({"id":1,"serial_cms":"S1","device_id":"DEV-B","vendor":"Huawei","created_at":"2026-01-01T00:00:00Z"})");
  EXPECT_EQ(query(db.URL(), "SELECT count(*) FROM serial_mapping")[0][0].as<int>(), 1);
}

TEST(PostgresProvisionRepository, ClaimsAreExclusiveAndStaleOnesEndFailed) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::CapturedLog quiet;
  testsupport::TempDatabase db(admin);
  auto a = openStore(db.URL());
  // Two pools stand for two processes, so whether a claim holds can only be decided by the
  // database.
  auto b = openStore(db.URL());  // a second process's pool
  ASSERT_TRUE(RunBlocking(a->Enqueue("S1", R"({"serial":"S1"})", NoDeadline())));
  ASSERT_TRUE(RunBlocking(a->Enqueue("S2", R"({"serial":"S2"})", NoDeadline())));

  // Only the first claim on a row wins. A claim on another worker's row or on a missing id returns
  // false, not an error.
  EXPECT_TRUE(*RunBlocking(a->Claim(1, "worker-a", NoDeadline())));
  EXPECT_FALSE(*RunBlocking(b->Claim(1, "worker-b", NoDeadline())));
  EXPECT_FALSE(*RunBlocking(b->Claim(999, "worker-b", NoDeadline())));
  // A claimed row reads as pending but is no longer offered to workers.
  EXPECT_EQ(RunBlocking(b->GetStatus("S1", NoDeadline()))->at(0).Status, "pending");
  // GetPending skips claimed rows, so only row 2 is offered.
  auto pending = RunBlocking(b->GetPending(NoDeadline()));
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->at(0).ID, 2);
  ASSERT_TRUE(RunBlocking(a->UpdateStatus(2, "failed", "", "x", NoDeadline())));
  EXPECT_FALSE(*RunBlocking(b->Claim(2, "worker-b", NoDeadline()))) << "finished rows are not claimed";

  // Only claims older than the lifetime end, and only while still pending.
  EXPECT_TRUE(RunBlocking(b->FailStaleClaims(std::chrono::minutes(10), "gone", NoDeadline()))->empty());
  // This backdates claimed_at on every row, the finished row 2 included, so the single result
  // below shows that only pending rows are ended.
  query(db.URL(), "UPDATE provision_queue SET claimed_at = CURRENT_TIMESTAMP - INTERVAL '1 hour'");
  auto ended = RunBlocking(b->FailStaleClaims(std::chrono::minutes(10), "gone", NoDeadline()));
  ASSERT_TRUE(ended);
  ASSERT_EQ(ended->size(), 1u);
  EXPECT_EQ(ended->at(0).ID, 1);
  auto rows = query(db.URL(), "SELECT status, error_message FROM provision_queue ORDER BY id");
  EXPECT_EQ(rows[0][0].as<std::string>(), "failed");
  EXPECT_EQ(rows[0][1].as<std::string>(), "gone");
  // Row 2 keeps its own message; ending stale claims did not overwrite it.
  EXPECT_EQ(rows[1][1].as<std::string>(), "x");
}

TEST(PostgresProvisionRepository, EnqueueOnceByKey) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::CapturedLog quiet;
  testsupport::TempDatabase db(admin);
  auto store = openStore(db.URL());
  using repository::EnqueueOutcome;
  // Turns an error into an exception so each call gives only the outcome.
  auto once = [&](const std::string& body, const std::string& key) {
    auto r = RunBlocking(store->EnqueueOnce("S1", body, key, NoDeadline()));
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  };
  // The same key with the same JSON, even with keys reordered and spaced differently, replays. The
  // same key with a different body is a conflict, and a new key queues.
  EXPECT_EQ(once(R"({"serial":"S1","vlan_id":10})", "k1"), EnqueueOutcome::Queued);
  EXPECT_EQ(once(R"({"vlan_id": 10, "serial": "S1"})", "k1"), EnqueueOutcome::Replayed);
  EXPECT_EQ(once(R"({"serial":"S1","vlan_id":11})", "k1"), EnqueueOutcome::KeyConflict);
  EXPECT_EQ(once(R"({"serial":"S1","vlan_id":11})", "k2"), EnqueueOutcome::Queued);
  // Replays and conflicts add no rows.
  EXPECT_EQ(query(db.URL(), "SELECT count(*) FROM provision_queue")[0][0].as<int>(), 2);

  // A day later the key is free again; the first row stays as history.
  query(db.URL(), "UPDATE provision_queue SET created_at = CURRENT_TIMESTAMP - INTERVAL '25 hours' WHERE id = 1");
  // Once row 1 is 25 hours old, key k1 no longer matches it and a new row is queued.
  EXPECT_EQ(once(R"({"serial":"S1","vlan_id":12})", "k1"), EnqueueOutcome::Queued);
  EXPECT_EQ(query(db.URL(), "SELECT count(*) FROM provision_queue")[0][0].as<int>(), 3);
}

TEST(PostgresProvisionRepository, DatabaseGoneGivesErrors) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::CapturedLog quiet;
  testsupport::TempDatabase db(admin);
  // The WAN repository is made directly so that two provision stores can be tried on the same DB
  // handle.
  auto wan = NewPostgresWANRepository(db.URL());
  ASSERT_TRUE(wan);
  // Schema creation failing: a table of that name that is not a table.
  query(db.URL(), "CREATE VIEW provision_queue AS SELECT 1 AS id");
  auto broken = NewPostgresProvisionRepository((*wan)->DB());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("failed to init provision schema: ")) << broken.error().message;
  // With the view gone, the next init on the same handle succeeds.
  query(db.URL(), "DROP VIEW provision_queue");

  auto store = NewPostgresProvisionRepository((*wan)->DB());
  ASSERT_TRUE(store);
  // The database is dropped under the live pool. Each call then returns an error value instead of
  // throwing.
  db.Drop();
  EXPECT_FALSE(RunBlocking((*store)->GetPending(NoDeadline())));
  EXPECT_FALSE(RunBlocking((*store)->Enqueue("S1", "{}", NoDeadline())));
  EXPECT_FALSE(RunBlocking((*store)->UpdateStatus(1, "done", "", "", NoDeadline())));
}

TEST(NoOpProvisionRepository, LogsAndStoresNothing) {
  testsupport::CapturedLog log;
  // No database behind it: writes report success, reads are empty, and GetMapping fails.
  repository::NoOpProvisionRepository store;
  EXPECT_TRUE(RunBlocking(store.Enqueue("S1", "{}", NoDeadline())));
  EXPECT_TRUE(RunBlocking(store.GetStatus("S1", NoDeadline()))->empty());
  EXPECT_TRUE(RunBlocking(store.GetPending(NoDeadline()))->empty());
  EXPECT_TRUE(RunBlocking(store.UpdateStatus(7, "done", "D", "", NoDeadline())));
  repository::SerialMapping m;
  m.SerialCMS = "S1";
  m.DeviceID = "DEV-1";
  EXPECT_TRUE(RunBlocking(store.SaveMapping(m, NoDeadline())));
  EXPECT_FALSE(RunBlocking(store.GetMapping("S1", NoDeadline())));
  EXPECT_TRUE(log.HasInfo("[NoOpProvisionRepository] Enqueue provisioning for serial S1"));
  EXPECT_TRUE(log.HasInfo("[NoOpProvisionRepository] Update status done for queue id 7"));
  EXPECT_TRUE(log.HasInfo("[NoOpProvisionRepository] Save mapping S1 → DEV-1"));
  // Exactly three lines: only the three write calls log; the reads log nothing.
  EXPECT_EQ(log.Lines().size(), 3u);
}

TEST(ProvisionQueueItem, TimesAreRFC3339WithTrimmedFractions) {
  using namespace std::chrono;
  testsupport::ScopedEnv tz("TZ", "UTC");
  tzset();
  system_clock::time_point t = sys_days{2026y / 3 / 4} + 5h + 6min + 7s;
  EXPECT_EQ(repository::RFC3339Text(t), "2026-03-04T05:06:07Z");
  // 120 ms renders as ".12", with the trailing zero trimmed.
  EXPECT_EQ(repository::RFC3339Text(t + 120ms), "2026-03-04T05:06:07.12Z");
  // Microsecond precision is kept, up to six fraction digits.
  EXPECT_EQ(repository::RFC3339Text(t + 123456us), "2026-03-04T05:06:07.123456Z");
  {
    // In the POSIX TZ form "WIB-7", the local zone is seven hours east of UTC. So 05:06:07 UTC
    // renders as 12:06:07+07:00.
    testsupport::ScopedEnv jakarta("TZ", "WIB-7");
    tzset();
    EXPECT_EQ(repository::RFC3339Text(t), "2026-03-04T12:06:07+07:00");
  }
  // tzset is called again after the inner scope ends, so the library picks up the TZ value the
  // scope put back.
  tzset();
}

}  // namespace
