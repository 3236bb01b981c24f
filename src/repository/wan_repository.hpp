#pragma once
#include <chrono>
#include <string>

#include "common/asio.hpp"
#include "common/deadline.hpp"
#include "common/result.hpp"

namespace repository {

// One WAN provisioning log entry as the flows hand it in: the last action taken on one WAN
// connection (device, WAN connection device index, connection index) and its outcome.
struct WANProvisioningRecord {
  std::string DeviceID;
  int WANConnectionIndex = 0;
  int PPPConnectionIndex = 0;
  std::string Username;
  std::string VLANID;
  std::string ServiceList;
  std::string LANInterface;
  std::string Action;
  std::string Status;
  // Neither time is stored: the table's default sets created_at once, and the store stamps
  // updated_at with its own clock.
  std::chrono::system_clock::time_point CreatedAt{};
  std::chrono::system_clock::time_point UpdatedAt{};
  std::string LastTaskID;
};

// Callers never act on the error: the store has logged it already.
class WANRepository {
 public:
  virtual ~WANRepository() = default;
  // The deadline bounds the database work; pass NoDeadline() when there is none.
  virtual awaitable<Result<void>> SaveProvisioning(WANProvisioningRecord record, Deadline deadline) = 0;
};

}  // namespace repository
