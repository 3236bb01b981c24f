/*
 * Stores the provisioning queue and the serial mapping in PostgreSQL through a shared
 * DatabasePool. NewPostgresProvisionRepository creates the schema on the calling thread before the
 * repository is used. Every other method builds a lambda that captures its arguments by value,
 * runs one transaction on a pool thread through Run, and bounds its statements by the deadline.
 * Queue rows are read back through kItemColumns and itemsOf, which must list columns in the same
 * order. Claim marks a pending row as taken by a worker, and FailStaleClaims fails rows whose
 * claim has grown too old.
 */
#include "repository/postgres_provision_repository.hpp"

#include "logger/logger.hpp"

namespace repository {
namespace {

// Run in this order, stopping at the first failure. The first five are the queue's own; the
// last two add what several instances and retried submits need, to old tables as to new.
constexpr const char* kSchema[] = {
    R"(CREATE TABLE IF NOT EXISTS provision_queue (
    id SERIAL PRIMARY KEY,
    serial_cms VARCHAR(64) NOT NULL,
    request_body JSONB NOT NULL,
    status VARCHAR(20) NOT NULL DEFAULT 'pending',
    device_id VARCHAR(128),
    error_message TEXT,
    created_at TIMESTAMP WITH TIME ZONE DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP WITH TIME ZONE DEFAULT CURRENT_TIMESTAMP
))",
    "CREATE INDEX IF NOT EXISTS idx_provision_queue_status ON provision_queue(status)",
    "CREATE INDEX IF NOT EXISTS idx_provision_queue_serial ON provision_queue(serial_cms)",
    R"(CREATE TABLE IF NOT EXISTS serial_mapping (
    id SERIAL PRIMARY KEY,
    serial_cms VARCHAR(64) NOT NULL UNIQUE,
    serial_acs VARCHAR(64),
    device_id VARCHAR(128),
    vendor VARCHAR(32),
    created_at TIMESTAMP WITH TIME ZONE DEFAULT CURRENT_TIMESTAMP
))",
    "CREATE INDEX IF NOT EXISTS idx_serial_mapping_cms ON serial_mapping(serial_cms)",
    R"(ALTER TABLE provision_queue
    ADD COLUMN IF NOT EXISTS idempotency_key VARCHAR(255),
    ADD COLUMN IF NOT EXISTS claimed_by VARCHAR(255),
    ADD COLUMN IF NOT EXISTS claimed_at TIMESTAMP WITH TIME ZONE)",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_provision_queue_idempotency ON provision_queue(idempotency_key)",
};

// Times travel as whole microseconds since the epoch: exact, and free of the session's zone.
constexpr const char* kItemColumns =
    "id, serial_cms, request_body::text, status, COALESCE(device_id, ''), COALESCE(error_message, ''), "
    "(EXTRACT(EPOCH FROM created_at) * 1000000)::bigint, (EXTRACT(EPOCH FROM updated_at) * 1000000)::bigint";

// A key's first submit answers retries for this long; after it the key may start a new row.
constexpr const char* kIdempotencyWindow = "24 hours";

// A NULL column gives nullopt. Otherwise the value is the bigint of microseconds from
// kItemColumns: for example, 1500000 is the epoch plus 1.5 s.
std::optional<std::chrono::system_clock::time_point> timeOf(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::microseconds(f.as<long long>()));
}

// Reads columns by position, in the order kItemColumns selects them. COALESCE there keeps the
// device and error text from being NULL.
std::vector<ProvisionQueueItem> itemsOf(const pqxx::result& rows) {
  std::vector<ProvisionQueueItem> items;
  items.reserve(rows.size());
  for (const auto& r : rows) {
    ProvisionQueueItem it;
    it.ID = r[0].as<std::int64_t>();
    it.SerialCMS = r[1].as<std::string>();
    it.RequestBody = r[2].as<std::string>();
    it.Status = r[3].as<std::string>();
    it.DeviceID = r[4].as<std::string>();
    it.ErrorMsg = r[5].as<std::string>();
    it.CreatedAt = timeOf(r[6]);
    it.UpdatedAt = timeOf(r[7]);
    items.push_back(std::move(it));
  }
  return items;
}

}  // namespace

Result<void> PostgresProvisionRepository::initSchema() {
  auto create = [](pqxx::connection& conn) {
    // A nontransaction commits each statement on its own, so statements before a failing one stay
    // applied. The IF NOT EXISTS forms let the whole list run again on the next start.
    pqxx::nontransaction tx(conn);
    for (const char* statement : kSchema) tx.exec(statement);
  };
  // RunHere blocks the calling thread until the schema statements have run.
  return db_->RunHere(create);
}

Result<std::shared_ptr<PostgresProvisionRepository>> NewPostgresProvisionRepository(std::shared_ptr<DatabasePool> db) {
  auto repo = std::make_shared<PostgresProvisionRepository>(std::move(db));
  // The repository is returned only once its tables exist.
  if (auto schema = repo->initSchema(); !schema) return Fail("failed to init provision schema: " + schema.error().message);
  return repo;
}

awaitable<Result<void>> PostgresProvisionRepository::Enqueue(std::string serial, std::string body, Deadline deadline) {
  // serial and body are copied into the lambda, which runs later on a pool thread.
  auto insert = [serial, body, deadline](pqxx::connection& conn) {
    pqxx::work tx(conn);
    DatabasePool::BoundByDeadline(tx, deadline);
    tx.exec_params("INSERT INTO provision_queue (serial_cms, request_body, status) VALUES ($1, $2, 'pending')", serial,
                   body);
    tx.commit();
  };
  // A failed insert is logged, and its error is returned unchanged.
  auto done = co_await db_->Run(std::move(insert), deadline);
  if (!done) {
    logger::Plain("[PostgresProvisionRepository] Enqueue error: " + done.error().message);
    co_return done;
  }
  logger::Plain("[PostgresProvisionRepository] Enqueued provisioning for serial " + serial);
  co_return Ok();
}

awaitable<Result<EnqueueOutcome>> PostgresProvisionRepository::EnqueueOnce(std::string serial, std::string body,
                                                                           std::string key, Deadline deadline) {
  // Returns nullopt when the row holding the key vanished between the insert and the select; the
  // loop below treats that as a reason to try again.
  auto once = [serial, body, key, deadline](pqxx::connection& conn) -> std::optional<EnqueueOutcome> {
    pqxx::work tx(conn);
    DatabasePool::BoundByDeadline(tx, deadline);
    // A key past its window is let go, so the row it marked stays as history and the key
    // can start a new one.
    tx.exec_params(std::string("UPDATE provision_queue SET idempotency_key = NULL WHERE idempotency_key = $1 "
                               "AND created_at < CURRENT_TIMESTAMP - INTERVAL '") +
                       kIdempotencyWindow + "'",
                   key);
    // A concurrent submit under the same key makes this wait for it, then insert nothing.
    auto inserted = tx.exec_params(
        "INSERT INTO provision_queue (serial_cms, request_body, status, idempotency_key) "
        "VALUES ($1, $2, 'pending', $3) ON CONFLICT (idempotency_key) DO NOTHING RETURNING id",
        serial, body, key);
    // A row came back, so this call created it.
    if (!inserted.empty()) {
      tx.commit();
      return EnqueueOutcome::Queued;
    }
    // Compared as JSONB: the same request in another key order or spacing is the same.
    auto seen = tx.exec_params("SELECT request_body = $2::jsonb FROM provision_queue WHERE idempotency_key = $1", key,
                               body);
    tx.commit();
    if (seen.empty()) return std::nullopt;  // let go by another submit meanwhile
    // An existing row with an equal body is the first submit being repeated. A different body
    // under the same key is a conflict.
    return seen[0][0].as<bool>() ? EnqueueOutcome::Replayed : EnqueueOutcome::KeyConflict;
  };
  // At most three attempts, each running the whole transaction again. once is passed as an lvalue,
  // so Run gets a copy each time.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto outcome = co_await db_->Run(once, deadline);
    if (!outcome) {
      logger::Plain("[PostgresProvisionRepository] Enqueue error: " + outcome.error().message);
      co_return Fail(outcome.error());
    }
    // nullopt means another submit released the key in between, so the loop tries again.
    if (!*outcome) continue;
    if (**outcome == EnqueueOutcome::Queued)
      logger::Plain("[PostgresProvisionRepository] Enqueued provisioning for serial " + serial);
    else if (**outcome == EnqueueOutcome::Replayed)
      logger::Plain("[PostgresProvisionRepository] Repeated submit for serial " + serial + " answered from its first row");
    co_return **outcome;
  }
  // Reached only after three nullopt answers in a row.
  co_return Fail("idempotency key is being reused concurrently, retry the request");
}

awaitable<Result<SerialMapping>> PostgresProvisionRepository::GetMapping(std::string serial, Deadline deadline) {
  // nullopt marks a serial with no row. It is kept apart from a database error so the caller can
  // give its own message.
  auto read = [serial, deadline](pqxx::connection& conn) -> std::optional<SerialMapping> {
    pqxx::work tx(conn);
    DatabasePool::BoundByDeadline(tx, deadline);
    auto rows = tx.exec_params(
        "SELECT id, serial_cms, COALESCE(serial_acs, ''), COALESCE(device_id, ''), COALESCE(vendor, ''), "
        "(EXTRACT(EPOCH FROM created_at) * 1000000)::bigint FROM serial_mapping WHERE serial_cms = $1",
        serial);
    tx.commit();
    if (rows.empty()) return std::nullopt;
    SerialMapping m;
    m.ID = rows[0][0].as<std::int64_t>();
    m.SerialCMS = rows[0][1].as<std::string>();
    m.SerialACS = rows[0][2].as<std::string>();
    m.DeviceID = rows[0][3].as<std::string>();
    m.Vendor = rows[0][4].as<std::string>();
    m.CreatedAt = timeOf(rows[0][5]);
    return m;
  };
  auto found = co_await db_->Run(std::move(read), deadline);
  if (!found) co_return Fail(found.error());
  // The message matches the one the storage-less repository gives.
  if (!*found) co_return Fail("no serial mapping for " + serial);
  co_return std::move(**found);
}

// Returns only pending rows that nobody has claimed, oldest first; id breaks ties between rows
// created at the same time.
awaitable<Result<std::vector<ProvisionQueueItem>>> PostgresProvisionRepository::GetPending(Deadline deadline) {
  auto read = [deadline](pqxx::connection& conn) {
    pqxx::work tx(conn);
    DatabasePool::BoundByDeadline(tx, deadline);
    auto rows = tx.exec(std::string("SELECT ") + kItemColumns +
                        " FROM provision_queue WHERE status = 'pending' AND claimed_at IS NULL "
                        "ORDER BY created_at ASC, id ASC");
    tx.commit();
    return itemsOf(rows);
  };
  co_return co_await db_->Run(std::move(read), deadline);
}

awaitable<Result<std::vector<ProvisionQueueItem>>> PostgresProvisionRepository::GetStatus(std::string serial,
                                                                                         Deadline deadline) {
  auto read = [serial, deadline](pqxx::connection& conn) {
    pqxx::work tx(conn);
    DatabasePool::BoundByDeadline(tx, deadline);
    // Returns every row for the serial, whatever its status, newest first.
    auto rows = tx.exec_params(std::string("SELECT ") + kItemColumns +
                                   " FROM provision_queue WHERE serial_cms = $1 ORDER BY created_at DESC, id DESC",
                               serial);
    tx.commit();
    return itemsOf(rows);
  };
  co_return co_await db_->Run(std::move(read), deadline);
}

awaitable<Result<void>> PostgresProvisionRepository::SaveMapping(SerialMapping m, Deadline deadline) {
  // Upsert keyed by the unique serial_cms: a second save for the same serial replaces serial_acs,
  // device_id and vendor, but keeps id and created_at.
  auto upsert = [m, deadline](pqxx::connection& conn) {
    pqxx::work tx(conn);
    DatabasePool::BoundByDeadline(tx, deadline);
    tx.exec_params(
        "INSERT INTO serial_mapping (serial_cms, serial_acs, device_id, vendor) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (serial_cms) DO UPDATE SET serial_acs = EXCLUDED.serial_acs, device_id = EXCLUDED.device_id, "
        "vendor = EXCLUDED.vendor",
        m.SerialCMS, m.SerialACS, m.DeviceID, m.Vendor);
    tx.commit();
  };
  co_return co_await db_->Run(std::move(upsert), deadline);
}

awaitable<Result<void>> PostgresProvisionRepository::UpdateStatus(std::int64_t id, std::string status,
                                                                  std::string deviceId, std::string errorMsg,
                                                                  Deadline deadline) {
  auto update = [id, status, deviceId, errorMsg, deadline](pqxx::connection& conn) {
    pqxx::work tx(conn);
    DatabasePool::BoundByDeadline(tx, deadline);
    // If no row has this id, zero rows are updated, and that still counts as success.
    tx.exec_params(
        "UPDATE provision_queue SET status = $1, device_id = $2, error_message = $3, updated_at = CURRENT_TIMESTAMP "
        "WHERE id = $4",
        status, deviceId, errorMsg, id);
    tx.commit();
  };
  co_return co_await db_->Run(std::move(update), deadline);
}

awaitable<Result<std::vector<std::pair<std::string, std::int64_t>>>> PostgresProvisionRepository::CountByStatus(
    Deadline deadline) {
  auto count = [deadline](pqxx::connection& conn) {
    pqxx::work tx(conn);
    DatabasePool::BoundByDeadline(tx, deadline);
    // Only statuses present in the table appear, so an empty table gives an empty list.
    auto rows = tx.exec("SELECT status, count(*) FROM provision_queue GROUP BY status");
    tx.commit();
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& r : rows) out.emplace_back(r[0].as<std::string>(), r[1].as<std::int64_t>());
    return out;
  };
  co_return co_await db_->Run(std::move(count), deadline);
}

awaitable<Result<bool>> PostgresProvisionRepository::Claim(std::int64_t id, std::string worker, Deadline deadline) {
  auto claim = [id, worker, deadline](pqxx::connection& conn) {
    pqxx::work tx(conn);
    DatabasePool::BoundByDeadline(tx, deadline);
    // SKIP LOCKED: a row another worker is claiming at this moment is simply not ours.
    auto rows = tx.exec_params(
        "UPDATE provision_queue SET claimed_by = $2, claimed_at = CURRENT_TIMESTAMP WHERE id = "
        "(SELECT id FROM provision_queue WHERE id = $1 AND status = 'pending' AND claimed_at IS NULL "
        "FOR UPDATE SKIP LOCKED) RETURNING id",
        id, worker);
    tx.commit();
    // True only if this call set the claim: the row must exist, still be pending, be unclaimed,
    // and not be locked by another claimer at that moment. Its status stays pending.
    return !rows.empty();
  };
  co_return co_await db_->Run(std::move(claim), deadline);
}

awaitable<Result<std::vector<ProvisionQueueItem>>> PostgresProvisionRepository::FailStaleClaims(
    std::chrono::milliseconds lifetime, std::string message, Deadline deadline) {
  // Example: a lifetime of 90000 ms becomes 90.0, passed to make_interval as seconds.
  const double seconds = std::chrono::duration<double>(lifetime).count();
  auto sweep = [seconds, message, deadline](pqxx::connection& conn) {
    pqxx::work tx(conn);
    DatabasePool::BoundByDeadline(tx, deadline);
    // Only claimed rows can match, since a NULL claimed_at never compares as older. Each failed
    // row is returned so the caller can report it.
    auto rows = tx.exec_params(std::string("UPDATE provision_queue SET status = 'failed', error_message = $1, "
                                           "updated_at = CURRENT_TIMESTAMP WHERE status = 'pending' AND "
                                           "claimed_at < CURRENT_TIMESTAMP - make_interval(secs => $2::float8) "
                                           "RETURNING ") +
                                   kItemColumns,
                               message, seconds);
    tx.commit();
    return itemsOf(rows);
  };
  co_return co_await db_->Run(std::move(sweep), deadline);
}

}  // namespace repository
