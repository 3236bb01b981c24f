#pragma once
// The WAN flows: add a PPP connection in a free slot, edit or patch an existing one, and read
// back what was sent.
#include <memory>
#include <string>

#include "acs/client.hpp"
#include "provisioning/wan_request.hpp"
#include "provisioning/wan_response.hpp"
#include "provisioning/wan_verify.hpp"
#include "repository/wan_repository.hpp"

namespace provisioning {

// Adds one PPP WAN connection. Adds for the same device run one at a time within this process,
// so two of them never pick the same free slot.
awaitable<Result<WANProvisioningResponse>> FlowAddWAN(const acs::Client& c, Deadline deadline, WANProvisioningRequest req,
                                                      std::shared_ptr<repository::WANRepository> repo);

awaitable<Result<WANProvisioningResponse>> FlowEditWAN(const acs::Client& c, Deadline deadline, std::string action,
                                                       std::string deviceId, std::int64_t wanIndex,
                                                       std::int64_t pppIndex, WANProvisioningRequest req,
                                                       std::shared_ptr<repository::WANRepository> repo);

awaitable<Result<WANProvisioningResponse>> FlowPatchWAN(const acs::Client& c, Deadline deadline, std::string deviceId,
                                                        std::int64_t wanIndex, std::int64_t pppIndex,
                                                        WANProvisioningRequest req,
                                                        std::shared_ptr<repository::WANRepository> repo);

// Reads the device afresh and compares it with the list that was sent; never fails.
awaitable<Verification> verifyAppliedParams(const acs::Client& c, std::string deviceId, json sent);

}  // namespace provisioning
