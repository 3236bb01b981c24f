#pragma once
#include "repository/wan_repository.hpp"

namespace repository {

// Stands in when there is no database: every write is only logged, and succeeds.
class NoOpWANRepository final : public WANRepository {
 public:
  awaitable<Result<void>> SaveProvisioning(WANProvisioningRecord record, Deadline deadline) override;
};

}  // namespace repository
