/*
 * Declares the storage-less ProvisionRepository. Each override logs or returns an empty or fixed
 * answer without touching a database.
 */
#pragma once
#include "repository/provision_repository.hpp"

namespace repository {

// Stands in when there is no database: submits are accepted and only logged, nothing is
// stored, so nothing is ever pending or applied.
class NoOpProvisionRepository final : public ProvisionRepository {
 public:
  awaitable<Result<void>> Enqueue(std::string serial, std::string body, Deadline deadline) override;
  // key is accepted but unused, and the outcome is always Queued.
  awaitable<Result<EnqueueOutcome>> EnqueueOnce(std::string serial, std::string body, std::string key,
                                                Deadline deadline) override;
  awaitable<Result<SerialMapping>> GetMapping(std::string serial, Deadline deadline) override;
  awaitable<Result<std::vector<ProvisionQueueItem>>> GetPending(Deadline deadline) override;
  awaitable<Result<std::vector<ProvisionQueueItem>>> GetStatus(std::string serial, Deadline deadline) override;
  awaitable<Result<void>> SaveMapping(SerialMapping mapping, Deadline deadline) override;
  awaitable<Result<void>> UpdateStatus(std::int64_t id, std::string status, std::string deviceId, std::string errorMsg,
                                       Deadline deadline) override;
  awaitable<Result<std::vector<std::pair<std::string, std::int64_t>>>> CountByStatus(Deadline deadline) override;
  // Answers true for any id, so callers always go on as if they held the row.
  awaitable<Result<bool>> Claim(std::int64_t id, std::string worker, Deadline deadline) override;
  awaitable<Result<std::vector<ProvisionQueueItem>>> FailStaleClaims(std::chrono::milliseconds lifetime,
                                                                     std::string message, Deadline deadline) override;
};

}  // namespace repository
