#pragma once
#include <memory>
#include <string>

#include "repository/database_pool.hpp"
#include "repository/wan_repository.hpp"

namespace repository {

// The WAN provisioning log in table wan_provisioning_records: one row per WAN connection,
// overwritten by each later entry except for created_at. Owns the process's connection pool.
class PostgresWANRepository final : public WANRepository {
 public:
  explicit PostgresWANRepository(std::shared_ptr<DatabasePool> db) : db_(std::move(db)) {}

  // Logs its outcome either way; a value the server rejects (a status over 50 characters,
  // say) leaves the row as it was.
  awaitable<Result<void>> SaveProvisioning(WANProvisioningRecord record, Deadline deadline) override;

  Result<void> Close() { return db_->Close(); }
  // The pool, for the provision store.
  std::shared_ptr<DatabasePool> DB() const { return db_; }

 private:
  friend Result<std::shared_ptr<PostgresWANRepository>> NewPostgresWANRepository(std::string connString);
  Result<void> initSchema();

  std::shared_ptr<DatabasePool> db_;
};

// Opens the pool, checks the server within 5 seconds and creates the table when missing.
// Errors: "failed to open postgres db: ...", "failed to ping postgres db: ...",
// "failed to init postgres schema: ...". Blocks the caller: meant for start-up.
Result<std::shared_ptr<PostgresWANRepository>> NewPostgresWANRepository(std::string connString);

}  // namespace repository
