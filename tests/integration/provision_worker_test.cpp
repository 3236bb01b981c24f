// The provision worker against the simulator and a PostgreSQL database of the test's own,
// with cycles of a few tens of milliseconds.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include <pqxx/pqxx>

#include "logger/logger.hpp"
#include "provisioning/provision_worker.hpp"
#include "repository/postgres_provision_repository.hpp"
#include "repository/postgres_wan_repository.hpp"
#include "service_harness.hpp"
#include "services.hpp"
#include "simulator.hpp"

namespace {

using namespace std::chrono_literals;

// Builds one parameter node in the simulator's document form: a value, its XSD type, writable, and
// not an object.
json leaf(json v, const char* type = "xsd:string") {
  return {{"_value", std::move(v)}, {"_type", type}, {"_writable", true}, {"_object", false}};
}

// A Huawei ONT whose serial is `serial`; slot 1 holds the management connection.
json huaweiDoc(const std::string& serial) {
  json cd = json::object();
  cd["1"] = {{"WANPPPConnection", {{"1", {{"Username", leaf("mgmt")}, {"Enable", leaf(true, "xsd:boolean")}}}}}};
  // The device's _id is this fixed prefix plus the serial. The worker records that _id as
  // device_id, as the first worker test expects.
  return {{"_id", "00259E-EG8145V5-" + serial},
          {"_lastInform", "2026-12-16T10:00:00.000Z"},
          {"InternetGatewayDevice", {{"WANDevice", {{"1", {{"WANConnectionDevice", cd}}}}}}}};
}

// One service process: its own pool, NBI client and worker, all on its own threads.
class Instance {
 public:
  // Everything is built in dependency order: the WAN repository, the store on its DB handle, and
  // an NBI client with the harness's fast timings. Then the worker is started on io_, and two
  // threads run io_.
  Instance(const std::string& dbURL, const std::string& nbiURL, provisioning::ProvisionWorkerTimings timings,
           provisioning::ProvisionWorkerHooks hooks = {}) {
    auto wan = repository::NewPostgresWANRepository(dbURL);
    if (!wan) throw std::runtime_error(wan.error().message);
    wan_ = *wan;
    auto store = repository::NewPostgresProvisionRepository(wan_->DB());
    if (!store) throw std::runtime_error(store.error().message);
    store_ = *store;
    auto client = std::make_shared<acs::Client>();
    client->BaseURL = nbiURL;
    client->timings = testsupport::FastTimings();
    client->HTTPClient = acs::NewHTTPTransport(client->timings.httpTimeout);
    worker_ = provisioning::StartProvisionWorker(io_.get_executor(), client, store_, wan_, timings, std::move(hooks));
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // The worker is stopped first and polled for up to 1500 × 10 ms = 15 s, so an item in progress
  // can finish. Only then is the work guard released, io_ stopped and the threads joined.
  ~Instance() {
    worker_->Stop();
    for (int i = 0; i < 1500 && !worker_->Finished(); ++i) std::this_thread::sleep_for(10ms);
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  // The worker's name is what it writes to claimed_by, as the two-instance test relies on.
  const std::string& Name() const { return worker_->Name(); }

 private:
  net::io_context io_;
  // Declared after io_ because it is built from io_'s executor. While it lives, io_.run() does not
  // return when idle.
  net::executor_work_guard<net::io_context::executor_type> work_{io_.get_executor()};
  std::shared_ptr<repository::PostgresWANRepository> wan_;
  std::shared_ptr<repository::PostgresProvisionRepository> store_;
  std::shared_ptr<provisioning::ProvisionWorker> worker_;
  std::vector<std::thread> threads_;
};

// Cycles every 40 ms, with 10 s allowed for one device flow.
provisioning::ProvisionWorkerTimings fast() {
  provisioning::ProvisionWorkerTimings t;
  t.interval = 40ms;
  t.flowTimeout = 10s;
  return t;
}

class ProvisionWorkerTest : public ::testing::Test {
 protected:
  // Skips, or fails when services are required, if no database is configured. It opens a throwaway
  // store so the tables exist before enqueue inserts rows directly.
  void SetUp() override {
    auto admin = testsupport::ServiceEnv("ACSGATE_TEST_DATABASE_URL");
    if (!admin) {
      if (testsupport::ServicesRequired()) GTEST_FAIL() << "ACSGATE_TEST_DATABASE_URL is not set";
      GTEST_SKIP() << "ACSGATE_TEST_DATABASE_URL is not set";
    }
    db_ = std::make_unique<testsupport::TempDatabase>(*admin);
    // The tables exist before the first row is written, as they do once any instance started.
    auto wan = repository::NewPostgresWANRepository(db_->URL());
    ASSERT_TRUE(wan) << wan.error().message;
    ASSERT_TRUE(repository::NewPostgresProvisionRepository((*wan)->DB()));
    sim_.Start();
  }
  pqxx::result query(const std::string& sql) {
    pqxx::connection conn(db_->URL());
    pqxx::nontransaction tx(conn);
    return tx.exec(sql);
  }
  void enqueue(const std::string& serial, const std::string& body) {
    pqxx::connection conn(db_->URL());
    pqxx::work tx(conn);
    // Bypasses the store: only serial and body are set, so status and created_at take their column
    // defaults.
    tx.exec_params("INSERT INTO provision_queue (serial_cms, request_body) VALUES ($1, $2)", serial, body);
    tx.commit();
  }
  std::string statusOf(int id) {
    auto r = query("SELECT status FROM provision_queue WHERE id = " + std::to_string(id));
    // Gives an empty string when no row has that id.
    return r.empty() ? "" : r[0][0].as<std::string>();
  }
  // Polls every 20 ms until the limit. It checks once more after the deadline, so a condition met
  // right at the end still counts.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
  bool allFinished() {
    return query("SELECT count(*) FROM provision_queue WHERE status = 'pending'")[0][0].as<int>() == 0;
  }
  // The user names sent to devices in parameter tasks, one entry per task.
  std::multiset<std::string> appliedUsers() {
    std::multiset<std::string> out;
    // Reads every task the simulator received. Each parameterValues entry starts with a path and a
    // value, and a multiset keeps duplicates, so a row applied twice would show its user twice.
    for (const auto& r : sim_.Requests()) {
      if (r.method != "POST") continue;
      auto task = json::parse(r.body);
      if (task["name"] != "setParameterValues") continue;
      for (const auto& p : task["parameterValues"])
        if (p[0].get<std::string>().ends_with(".Username")) out.insert(p[1].get<std::string>());
    }
    return out;
  }
  static int count(const std::vector<std::string>& lines, const std::string& msg) {
    int n = 0;
    // Matches " msg=" followed by the message quoted as the logger quotes it. The closing quote
    // stops a message from matching a longer one that starts with it, and each line counts at most
    // once.
    for (const auto& l : lines) n += l.find(" msg=" + logger::QuoteValue(msg)) != std::string::npos;
    return n;
  }

  // Declared first, so it is built before the database and simulator and destroyed after them.
  testsupport::CapturedLog log_;
  std::unique_ptr<testsupport::TempDatabase> db_;
  acssim::Simulator sim_;
};

TEST_F(ProvisionWorkerTest, AppliesOldestFirstAndRecordsEachOutcome) {
  sim_.AddDevice(huaweiDoc("CMSOK0001"));
  sim_.AddDevice(huaweiDoc("CMSARR001"));
  sim_.AddDevice(huaweiDoc("CMSREF001"));
  // This device answers parameter tasks with HTTP 500.
  sim_.SetRefuseStatus("00259E-EG8145V5-CMSREF001", 500);
  enqueue("CMSOK0001", R"({"serial":"CMSOK0001","username":"ok","password":"pw","vlan_id":100})");
  // The body is valid JSON but not an object.
  enqueue("CMSARR001", R"(["not", "an", "object"])");
  // No device has this serial.
  enqueue("CMSNONE01", R"({"serial":"CMSNONE01","username":"never"})");
  enqueue("CMSREF001", R"({"serial":"CMSREF001","username":"refused"})");
  // Sets created_at to now minus (5 − id) minutes: row 1 is four minutes old and row 4 one minute
  // old, so queue order is id order.
  query("UPDATE provision_queue SET created_at = CURRENT_TIMESTAMP - (5 - id) * INTERVAL '1 minute'");

  Instance service(db_->URL(), sim_.BaseURL(), fast());
  // Row 4 is last in queue order; once it is decided, one full pass is over.
  ASSERT_TRUE(waitFor([&] { return statusOf(4) != "pending"; }));
  // Two "not found" lines show that row 3 was retried on a later cycle and left pending.
  ASSERT_TRUE(waitFor([&] { return count(log_.Lines(), "Provision worker: device not found yet") >= 2; }));

  struct Want {
    int id;
    std::string status, device, error;
  } want[] = {
      {1, "done", "00259E-EG8145V5-CMSOK0001", ""},
      {2, "failed", "00259E-EG8145V5-CMSARR001", "Invalid body: request body must be a JSON object, got array"},
      {3, "pending", "", ""},
      {4, "failed", "00259E-EG8145V5-CMSREF001",
       "Step 5: SetParameterValues failed - SetParameterValues failed with status 500"},
  };
  for (const auto& w : want) {
    auto r = query("SELECT status, COALESCE(device_id, ''), COALESCE(error_message, ''), error_message IS NULL "
                   "FROM provision_queue WHERE id = " + std::to_string(w.id));
    EXPECT_EQ(r[0][0].as<std::string>(), w.status) << w.id;
    EXPECT_EQ(r[0][1].as<std::string>(), w.device) << w.id;
    EXPECT_EQ(r[0][2].as<std::string>(), w.error) << w.id;
    // A finished row has an empty message rather than NULL, while the pending row 3 still has
    // NULL.
    EXPECT_EQ(r[0][3].as<bool>(), w.status == "pending") << "a finished row has an empty, not NULL, message";
  }
  // Each request reached its device once (the refusing one refused it).
  EXPECT_EQ(appliedUsers(), (std::multiset<std::string>{"ok", "refused"}));
  auto mapping = query("SELECT serial_cms, device_id FROM serial_mapping ORDER BY id");
  // Rows 1, 2 and 4 found their devices and got a mapping, even those that failed. Row 3 did not.
  ASSERT_EQ(mapping.size(), 3u);  // every serial the ACS knows, whatever became of its request
  EXPECT_EQ(mapping[0][1].as<std::string>(), "00259E-EG8145V5-CMSOK0001");
  // Only the successful add leaves a WAN provisioning record.
  auto wanLog = query("SELECT device_id, action, status, username FROM wan_provisioning_records");
  ASSERT_EQ(wanLog.size(), 1u);
  EXPECT_EQ(wanLog[0][1].as<std::string>(), "CREATE");
  EXPECT_EQ(wanLog[0][3].as<std::string>(), "ok");

  // Log lines, items in queue order, and no password anywhere.
  auto lines = log_.Lines();
  EXPECT_TRUE(log_.HasInfo("Provision worker started (interval: 40ms)"));
  std::vector<std::string> order;
  for (const auto& l : lines) {
    // "pw" is the only password in the bodies, so no line may contain it.
    EXPECT_EQ(l.find("pw"), std::string::npos) << l;
    // The substring from " id=" keeps the id and serial fields for the order check.
    if (l.find("msg=\"Provision worker: processing item\"") != std::string::npos)
      order.push_back(l.substr(l.find(" id=")));
  }
  // At least four, because row 3 is processed again on later cycles.
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
            (std::vector<std::string>{" id=1 serial=CMSOK0001", " id=2 serial=CMSARR001", " id=3 serial=CMSNONE01",
                                      " id=4 serial=CMSREF001"}));
  bool completed = false, parseError = false, flowError = false;
  for (const auto& l : lines) {
    completed |= l.find("level=INFO msg=\"Provision worker: completed\" id=1 device=00259E-EG8145V5-CMSOK0001 "
                        "status=done") != std::string::npos;
    parseError |= l.find("level=ERROR msg=\"Provision worker: failed to parse request body\" id=2 error=") !=
                  std::string::npos;
    flowError |= l.find("level=ERROR msg=\"Provision worker: FlowAddWAN failed\" id=4 device=00259E-EG8145V5-CMSREF001 "
                        "error=") != std::string::npos;
  }
  EXPECT_TRUE(completed);
  EXPECT_TRUE(parseError);
  EXPECT_TRUE(flowError);
  EXPECT_EQ(count(lines, "Provision worker: completed"), 1);

  // The device shows up later: the waiting request is applied then.
  sim_.AddDevice(huaweiDoc("CMSNONE01"));
  // With its device present, row 3 is applied on a following cycle.
  ASSERT_TRUE(waitFor([&] { return statusOf(3) == "done"; }));
  EXPECT_EQ(appliedUsers(), (std::multiset<std::string>{"ok", "refused", "never"}));
}

TEST_F(ProvisionWorkerTest, TwoInstancesApplyEachRowExactlyOnce) {
  constexpr int kRows = 20;
  for (int i = 1; i <= kRows; ++i) {
    char serial[16];
    // Names run from CMSTWO001 to CMSTWO020: nine characters plus the terminator fit in 16 bytes.
    std::snprintf(serial, sizeof serial, "CMSTWO%03d", i);
    sim_.AddDevice(huaweiDoc(serial));
    enqueue(serial, R"({"serial":")" + std::string(serial) + R"(","username":"user)" + std::to_string(i) + R"("})");
  }
  {
    Instance a(db_->URL(), sim_.BaseURL(), fast());
    Instance b(db_->URL(), sim_.BaseURL(), fast());
    ASSERT_TRUE(waitFor([&] { return allFinished(); }, 60s));
    // Both took part: rows are claimed one at a time, just before each is applied.
    EXPECT_EQ(query("SELECT count(DISTINCT claimed_by) FROM provision_queue")[0][0].as<int>(), 2);
    EXPECT_EQ(query("SELECT count(DISTINCT claimed_by) FROM provision_queue WHERE claimed_by IN ('" + a.Name() +
                    "', '" + b.Name() + "')")[0][0].as<int>(), 2);
  }
  std::multiset<std::string> expected;
  for (int i = 1; i <= kRows; ++i) expected.insert("user" + std::to_string(i));
  // Multiset equality shows each of the 20 users was sent exactly once.
  EXPECT_EQ(appliedUsers(), expected);
  EXPECT_EQ(query("SELECT count(*) FROM provision_queue WHERE status = 'done'")[0][0].as<int>(), kRows);
  EXPECT_EQ(query("SELECT count(*) FROM wan_provisioning_records")[0][0].as<int>(), kRows);
}

TEST_F(ProvisionWorkerTest, FailedStatusWriteDoesNotApplyTheRowAgain) {
  sim_.AddDevice(huaweiDoc("CMSWRT001"));
  enqueue("CMSWRT001", R"({"serial":"CMSWRT001","username":"once"})");
  // The server refuses the first outcome written to the queue, as a failing disk or a lost
  // connection would.
  query("CREATE SEQUENCE refusals");
  query(R"(CREATE FUNCTION refuse_once() RETURNS trigger AS $$
BEGIN
  IF NEW.status <> OLD.status THEN
    IF nextval('refusals') = 1 THEN RAISE EXCEPTION 'disk full'; END IF;
  END IF;
  RETURN NEW;
END $$ LANGUAGE plpgsql)");
  query("CREATE TRIGGER refuse_once BEFORE UPDATE ON provision_queue FOR EACH ROW EXECUTE FUNCTION refuse_once()");

  Instance service(db_->URL(), sim_.BaseURL(), fast());
  // The row reaches done only if the worker retried recording the outcome after the refused write.
  ASSERT_TRUE(waitFor([&] { return statusOf(1) == "done"; }));
  EXPECT_EQ(appliedUsers(), (std::multiset<std::string>{"once"}));
  // Several more cycles: still one add.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(appliedUsers(), (std::multiset<std::string>{"once"}));
  auto lines = log_.Lines();
  EXPECT_EQ(count(lines, "Provision worker: failed to record outcome, will retry"), 1);
  EXPECT_EQ(count(lines, "Provision worker: outcome recorded"), 1);
  EXPECT_EQ(count(lines, "Provision worker: processing item"), 1);
}

TEST_F(ProvisionWorkerTest, RowOfAWorkerThatDiedEndsFailedAndIsNotApplied) {
  sim_.AddDevice(huaweiDoc("CMSDIE001"));
  sim_.AddDevice(huaweiDoc("CMSDIE002"));
  enqueue("CMSDIE001", R"({"serial":"CMSDIE001","username":"stale"})");
  enqueue("CMSDIE002", R"({"serial":"CMSDIE002","username":"busy"})");
  // Row 1 was claimed an hour ago by a process that is gone; row 2 is held by a live one.
  query("UPDATE provision_queue SET claimed_by = 'gone', claimed_at = CURRENT_TIMESTAMP - INTERVAL '1 hour' WHERE id = 1");
  query("UPDATE provision_queue SET claimed_by = 'alive', claimed_at = CURRENT_TIMESTAMP WHERE id = 2");

  Instance service(db_->URL(), sim_.BaseURL(), fast());
  ASSERT_TRUE(waitFor([&] { return statusOf(1) == "failed"; }));
  // A few more cycles, to see that row 2 stays untouched.
  std::this_thread::sleep_for(200ms);
  auto r = query("SELECT error_message FROM provision_queue WHERE id = 1");
  EXPECT_EQ(r[0][0].as<std::string>(), provisioning::kInterruptedMessage);
  EXPECT_TRUE(r[0][0].as<std::string>().starts_with("interrupted"));
  // A fresh claim is neither stale nor taken over, so row 2 stays pending.
  EXPECT_EQ(statusOf(2), "pending");
  EXPECT_TRUE(appliedUsers().empty());
  EXPECT_EQ(count(log_.Lines(), "Provision worker: interrupted item marked failed"), 1);
  // The stale row is failed without ever being processed or sent to its device.
  EXPECT_EQ(count(log_.Lines(), "Provision worker: processing item"), 0);
}

TEST_F(ProvisionWorkerTest, CountsItsWorkAndTakesNoneOnceDraining) {
  sim_.AddDevice(huaweiDoc("CMSMET001"));
  enqueue("CMSMET001", R"({"serial":"CMSMET001","username":"m1"})");
  enqueue("CMSNONE02", R"({"serial":"CMSNONE02"})");
  auto activity = std::make_shared<Activity>();
  auto meter = std::make_shared<metrics::Metrics>();
  // The hooks hand the worker an activity tracker and a metrics registry, which are read below.
  Instance service(db_->URL(), sim_.BaseURL(), fast(), {activity, meter});
  // Row 2 waits for a device that does not exist, so the pending gauge settles at 1 once row 1 is
  // done.
  ASSERT_TRUE(waitFor([&] {
    return meter->Render().find("acsgate_provision_queue_rows{status=\"pending\"} 1") != std::string::npos;
  })) << meter->Render();
  auto text = meter->Render();
  EXPECT_NE(text.find("acsgate_provision_queue_rows{status=\"done\"} 1"), std::string::npos) << text;
  EXPECT_NE(text.find("acsgate_provision_worker_items_total{outcome=\"done\"} 1"), std::string::npos) << text;
  // The item counter is back to zero once row 1's processing has ended.
  EXPECT_EQ(activity->Count(Activity::WorkerItem), 0u);

  // A stopping service lets the item in hand finish and starts no other.
  activity->BeginDrain();
  // Gives any cycle already running time to end before the count is taken.
  std::this_thread::sleep_for(150ms);
  const int before = count(log_.Lines(), "Provision worker: processing item");
  // Now that the device exists, row 2 would be applied if the worker still took work.
  sim_.AddDevice(huaweiDoc("CMSNONE02"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count(log_.Lines(), "Provision worker: processing item"), before);
  EXPECT_EQ(statusOf(2), "pending");
}

TEST_F(ProvisionWorkerTest, EmptyQueueIsQuietAndALostDatabaseIsSurvived) {
  auto t = fast();
  {
    Instance service(db_->URL(), sim_.BaseURL(), t);
    // Roughly six cycles on an empty queue; the start line must be the only log line.
    std::this_thread::sleep_for(250ms);
    auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines.back());
    EXPECT_TRUE(log_.HasInfo("Provision worker started (interval: 40ms)"));

    // The database is dropped under the running worker. Repeated failure lines show it keeps
    // cycling rather than stopping.
    db_->Drop();
    ASSERT_TRUE(waitFor([&] { return count(log_.Lines(), "Provision worker: failed to get pending items") >= 2; }));
    // Without any rows, no request ever reaches the simulator.
    EXPECT_TRUE(sim_.Requests().empty());
  }
}

}  // namespace
