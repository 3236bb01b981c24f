#pragma once
#include <memory>

#include "repository/database_pool.hpp"
#include "repository/provision_repository.hpp"

namespace repository {

// The queue and the serial mapping in PostgreSQL, on the WAN store's pool (borrowed, never
// closed here).
//
// Beyond the queue columns every reader knows, three nullable columns serve several service
// instances on one database and retried submits: claimed_by and claimed_at mark the row a
// worker has taken (the status stays "pending" meanwhile), and idempotency_key keeps a
// submit's Idempotency-Key, unique among the rows that carry one.
class PostgresProvisionRepository final : public ProvisionRepository {
 public:
  explicit PostgresProvisionRepository(std::shared_ptr<DatabasePool> db) : db_(std::move(db)) {}

  awaitable<Result<void>> Enqueue(std::string serial, std::string body, Deadline deadline) override;
  awaitable<Result<EnqueueOutcome>> EnqueueOnce(std::string serial, std::string body, std::string key,
                                                Deadline deadline) override;
  awaitable<Result<SerialMapping>> GetMapping(std::string serial, Deadline deadline) override;
  awaitable<Result<std::vector<ProvisionQueueItem>>> GetPending(Deadline deadline) override;
  awaitable<Result<std::vector<ProvisionQueueItem>>> GetStatus(std::string serial, Deadline deadline) override;
  awaitable<Result<void>> SaveMapping(SerialMapping mapping, Deadline deadline) override;
  awaitable<Result<void>> UpdateStatus(std::int64_t id, std::string status, std::string deviceId, std::string errorMsg,
                                       Deadline deadline) override;
  awaitable<Result<std::vector<std::pair<std::string, std::int64_t>>>> CountByStatus(Deadline deadline) override;
  awaitable<Result<bool>> Claim(std::int64_t id, std::string worker, Deadline deadline) override;
  awaitable<Result<std::vector<ProvisionQueueItem>>> FailStaleClaims(std::chrono::milliseconds lifetime,
                                                                     std::string message, Deadline deadline) override;

 private:
  friend Result<std::shared_ptr<PostgresProvisionRepository>> NewPostgresProvisionRepository(
      std::shared_ptr<DatabasePool> db);
  Result<void> initSchema();

  std::shared_ptr<DatabasePool> db_;
};

// Creates the tables and indexes when missing (and adds the newer columns to an older
// table). Error: "failed to init provision schema: ...". Blocks the caller: meant for start-up.
Result<std::shared_ptr<PostgresProvisionRepository>> NewPostgresProvisionRepository(std::shared_ptr<DatabasePool> db);

}  // namespace repository
