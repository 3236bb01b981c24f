/*
 * Stores WAN provisioning records in PostgreSQL, one row per device and WAN/PPP connection index
 * pair. NewPostgresWANRepository creates the DatabasePool, pings it and creates the table, closing
 * the pool if the ping or the table creation fails. SaveProvisioning then upserts a record on a
 * pool thread, with updated_at taken from the service's clock.
 */
#include "repository/postgres_wan_repository.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "logger/logger.hpp"

namespace repository {
namespace {

// The three-column primary key is the conflict target kUpsert relies on; without it, ON CONFLICT
// there has nothing to match.
constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS wan_provisioning_records (
    device_id VARCHAR(255) NOT NULL,
    wan_connection_index INT NOT NULL,
    ppp_connection_index INT NOT NULL,
    username VARCHAR(255),
    vlan_id VARCHAR(50),
    service_list VARCHAR(255),
    lan_interface VARCHAR(255),
    action VARCHAR(50),
    status VARCHAR(50),
    created_at TIMESTAMP WITH TIME ZONE DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP WITH TIME ZONE DEFAULT CURRENT_TIMESTAMP,
    last_task_id VARCHAR(255),
    PRIMARY KEY (device_id, wan_connection_index, ppp_connection_index)
))";

// created_at is left out so that a new row takes its default and an existing row keeps it.
constexpr const char* kUpsert = R"(INSERT INTO wan_provisioning_records
    (device_id, wan_connection_index, ppp_connection_index, username, vlan_id, service_list,
     lan_interface, action, status, updated_at, last_task_id)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10::timestamptz, $11)
ON CONFLICT (device_id, wan_connection_index, ppp_connection_index) DO UPDATE SET
    username = EXCLUDED.username,
    vlan_id = EXCLUDED.vlan_id,
    service_list = EXCLUDED.service_list,
    lan_interface = EXCLUDED.lan_interface,
    action = EXCLUDED.action,
    status = EXCLUDED.status,
    updated_at = EXCLUDED.updated_at,
    last_task_id = EXCLUDED.last_task_id)";

// UTC with microseconds, the resolution of a timestamptz column.
std::string timestampText(std::chrono::system_clock::time_point t) {
  // Example: 1500000 µs after the epoch gives "1970-01-01 00:00:01.500000+00". Before the epoch
  // the remainder is negative, so it is raised into 0..999999 and a second is borrowed: -1 µs
  // gives 1969-12-31 23:59:59.999999.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  long frac = static_cast<long>(us % 1000000);
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06ld+00", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

}  // namespace

Result<void> PostgresWANRepository::initSchema() {
  auto create = [](pqxx::connection& conn) {
    pqxx::nontransaction tx(conn);
    tx.exec(kCreateTable);
  };
  return db_->RunHere(create);
}

awaitable<Result<void>> PostgresWANRepository::SaveProvisioning(WANProvisioningRecord record, Deadline deadline) {
  // The timestamp is taken when SaveProvisioning is called, before the work moves to a pool
  // thread.
  const std::string updatedAt = timestampText(std::chrono::system_clock::now());
  // record and updatedAt are captured by reference. They live in this coroutine's frame, which
  // stays suspended on Run until the lambda has finished.
  auto upsert = [&record, &updatedAt, deadline](pqxx::connection& conn) {
    pqxx::work tx(conn);
    DatabasePool::BoundByDeadline(tx, deadline);
    tx.exec_params(kUpsert, record.DeviceID, record.WANConnectionIndex, record.PPPConnectionIndex, record.Username,
                   record.VLANID, record.ServiceList, record.LANInterface, record.Action, record.Status, updatedAt,
                   record.LastTaskID);
    tx.commit();
  };
  auto saved = co_await db_->Run(std::move(upsert), deadline);
  if (!saved) {
    logger::Plain("[PostgresWANRepository] Error saving provisioning for device " + record.DeviceID + ": " +
                  saved.error().message);
    co_return saved;
  }
  logger::Plain("[PostgresWANRepository] Successfully saved WAN Provisioning for Device " + record.DeviceID +
                ", Index " + std::to_string(record.WANConnectionIndex) + "." +
                std::to_string(record.PPPConnectionIndex));
  co_return Ok();
}

Result<std::shared_ptr<PostgresWANRepository>> NewPostgresWANRepository(std::string connString) {
  std::shared_ptr<DatabasePool> db;
  try {
    // The pool gets the default of four threads. Constructing it does not connect; the ping below
    // opens the first connection, which then stays idle for later use.
    db = std::make_shared<DatabasePool>(std::move(connString));
  } catch (const std::exception& e) {
    return Fail(std::string("failed to open postgres db: ") + e.what());
  }
  if (auto ping = db->Ping(); !ping) {
    // Close drops the idle connections and makes any later use of this pool fail.
    db->Close();
    return Fail("failed to ping postgres db: " + ping.error().message);
  }
  auto repo = std::make_shared<PostgresWANRepository>(db);
  if (auto schema = repo->initSchema(); !schema) {
    db->Close();
    return Fail("failed to init postgres schema: " + schema.error().message);
  }
  return repo;
}

}  // namespace repository
