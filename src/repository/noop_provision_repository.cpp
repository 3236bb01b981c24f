/*
 * Implements ProvisionRepository without storage: submits and writes are logged and succeed, reads
 * return empty lists, and no serial ever has a mapping.
 */
#include "repository/noop_provision_repository.hpp"

#include "logger/logger.hpp"

namespace repository {

awaitable<Result<void>> NoOpProvisionRepository::Enqueue(std::string serial, std::string, Deadline) {
  logger::Plain("[NoOpProvisionRepository] Enqueue provisioning for serial " + serial);
  co_return Ok();
}

// Every call answers Queued, so a repeated key is never reported as Replayed or KeyConflict.
awaitable<Result<EnqueueOutcome>> NoOpProvisionRepository::EnqueueOnce(std::string serial, std::string, std::string,
                                                                        Deadline) {
  // Nothing is stored, so there is nothing to apply twice either.
  logger::Plain("[NoOpProvisionRepository] Enqueue provisioning for serial " + serial);
  co_return EnqueueOutcome::Queued;
}

// Always fails, with the same message the PostgreSQL store gives for an unknown serial.
awaitable<Result<SerialMapping>> NoOpProvisionRepository::GetMapping(std::string serial, Deadline) {
  co_return Fail("no serial mapping for " + serial);
}

// Always empty, so a worker polling here never finds work.
awaitable<Result<std::vector<ProvisionQueueItem>>> NoOpProvisionRepository::GetPending(Deadline) {
  co_return std::vector<ProvisionQueueItem>{};
}

awaitable<Result<std::vector<ProvisionQueueItem>>> NoOpProvisionRepository::GetStatus(std::string, Deadline) {
  co_return std::vector<ProvisionQueueItem>{};
}

awaitable<Result<void>> NoOpProvisionRepository::SaveMapping(SerialMapping mapping, Deadline) {
  logger::Plain("[NoOpProvisionRepository] Save mapping " + mapping.SerialCMS + " → " + mapping.DeviceID);
  co_return Ok();
}

awaitable<Result<void>> NoOpProvisionRepository::UpdateStatus(std::int64_t id, std::string status, std::string,
                                                              std::string, Deadline) {
  logger::Plain("[NoOpProvisionRepository] Update status " + status + " for queue id " + std::to_string(id));
  co_return Ok();
}

awaitable<Result<std::vector<std::pair<std::string, std::int64_t>>>> NoOpProvisionRepository::CountByStatus(Deadline) {
  co_return std::vector<std::pair<std::string, std::int64_t>>{};
}

// Answers true for any id, even one that was never queued.
awaitable<Result<bool>> NoOpProvisionRepository::Claim(std::int64_t, std::string, Deadline) { co_return true; }

// Nothing is ever claimed, so nothing is ever stale.
awaitable<Result<std::vector<ProvisionQueueItem>>> NoOpProvisionRepository::FailStaleClaims(std::chrono::milliseconds,
                                                                                           std::string, Deadline) {
  co_return std::vector<ProvisionQueueItem>{};
}

}  // namespace repository
