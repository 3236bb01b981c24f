#pragma once
// The CMS provision queue: requests a CMS submits by serial number, waiting in table
// provision_queue until the provision worker applies them, and the serial_mapping table that
// records which ACS device a CMS serial turned out to be.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/asio.hpp"
#include "common/deadline.hpp"
#include "common/json_text.hpp"
#include "common/result.hpp"

namespace repository {

// One queue row as read back. Absent times are rows written by other means with NULL there.
struct ProvisionQueueItem {
  std::int64_t ID = 0;
  std::string SerialCMS;
  std::string RequestBody;  // JSON text as PostgreSQL normalised it
  std::string Status;       // "pending", "done" or "failed"
  std::string DeviceID;     // "" when NULL
  std::string ErrorMsg;     // "" when NULL
  std::optional<std::chrono::system_clock::time_point> CreatedAt;
  std::optional<std::chrono::system_clock::time_point> UpdatedAt;
};

// Field order, request_body as a JSON value, device_id and error_message only when set,
// times as RFC 3339 in the process's zone.
ordered_json ToJSON(const ProvisionQueueItem& item);

struct SerialMapping {
  std::int64_t ID = 0;
  std::string SerialCMS;
  std::string SerialACS;
  std::string DeviceID;
  std::string Vendor;
  std::optional<std::chrono::system_clock::time_point> CreatedAt;
};

ordered_json ToJSON(const SerialMapping& mapping);

// RFC 3339 in the process's time zone ("Z" when the offset is zero), with the fraction of
// the second only when it is not zero, trailing zeros dropped.
std::string RFC3339Text(std::chrono::system_clock::time_point t);

// What an enqueue under an idempotency key came to.
enum class EnqueueOutcome {
  Queued,       // a new row
  Replayed,     // the key was used within the window with the same body: no new row
  KeyConflict,  // the key was used within the window with another body: no new row
};

class ProvisionRepository {
 public:
  virtual ~ProvisionRepository() = default;

  virtual awaitable<Result<void>> Enqueue(std::string serial, std::string body, Deadline deadline) = 0;
  // Enqueue for a retried submit: the key is kept with the row for a day, and a second submit
  // under it adds nothing.
  virtual awaitable<Result<EnqueueOutcome>> EnqueueOnce(std::string serial, std::string body, std::string key,
                                                        Deadline deadline) = 0;
  // The mapping recorded for a CMS serial; an error when there is none.
  virtual awaitable<Result<SerialMapping>> GetMapping(std::string serial, Deadline deadline) = 0;
  // Pending rows that no worker holds, oldest first.
  virtual awaitable<Result<std::vector<ProvisionQueueItem>>> GetPending(Deadline deadline) = 0;
  // Every row of a serial, newest first.
  virtual awaitable<Result<std::vector<ProvisionQueueItem>>> GetStatus(std::string serial, Deadline deadline) = 0;
  virtual awaitable<Result<void>> SaveMapping(SerialMapping mapping, Deadline deadline) = 0;
  virtual awaitable<Result<void>> UpdateStatus(std::int64_t id, std::string status, std::string deviceId,
                                               std::string errorMsg, Deadline deadline) = 0;

  // Rows per status.
  virtual awaitable<Result<std::vector<std::pair<std::string, std::int64_t>>>> CountByStatus(Deadline deadline) = 0;

  // Takes a pending row for one worker before anything is sent to its device; false when it is
  // no longer pending or another worker holds it. A claim is never given back: an add that may
  // have reached the device must not run again.
  virtual awaitable<Result<bool>> Claim(std::int64_t id, std::string worker, Deadline deadline) = 0;
  // Ends as "failed" (with `message`) every pending row claimed longer ago than `lifetime`:
  // its worker stopped before it could record the outcome. Gives the rows it ended.
  virtual awaitable<Result<std::vector<ProvisionQueueItem>>> FailStaleClaims(std::chrono::milliseconds lifetime,
                                                                             std::string message,
                                                                             Deadline deadline) = 0;
};

}  // namespace repository
