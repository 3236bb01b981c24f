/*
 * Logs the record's device and its WAN.PPP index pair, for example "Index 1.2", and reports
 * success without storing anything.
 */
#include "repository/noop_wan_repository.hpp"

#include <string>

#include "logger/logger.hpp"

namespace repository {

awaitable<Result<void>> NoOpWANRepository::SaveProvisioning(WANProvisioningRecord record, Deadline) {
  logger::Plain("[NoOpWANRepository] Simulated saving WAN Provisioning for Device " + record.DeviceID + ", Index " +
                std::to_string(record.WANConnectionIndex) + "." + std::to_string(record.PPPConnectionIndex));
  co_return Ok();
}

}  // namespace repository
