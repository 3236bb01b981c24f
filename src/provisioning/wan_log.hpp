#pragma once
// WAN provisioning log entries written by the flows.
//
// Flow authors call:
//   CreateRecord(deviceId, slot, pppIndex, req, now)                  - the add flow's entry
//   ChangeRecord(deviceId, wan, ppp, req, action, status, now)        - edit ("EDIT", ...) and
//                                                                       patch ("PATCH") entries,
//                                                                       status = verification status
#include <chrono>
#include <cstdint>
#include <string>

#include "provisioning/wan_request.hpp"
#include "repository/wan_repository.hpp"

namespace provisioning {

// Action "CREATE", status "SUCCESS", CreatedAt and UpdatedAt both `now`.
repository::WANProvisioningRecord CreateRecord(std::string deviceId, std::int64_t slot, std::int64_t pppIndex,
                                               const WANProvisioningRequest& req,
                                               std::chrono::system_clock::time_point now);

// UpdatedAt `now`; CreatedAt and LastTaskID left unset.
repository::WANProvisioningRecord ChangeRecord(std::string deviceId, std::int64_t wanIndex, std::int64_t pppIndex,
                                               const WANProvisioningRequest& req, std::string action,
                                               std::string status, std::chrono::system_clock::time_point now);

}  // namespace provisioning
