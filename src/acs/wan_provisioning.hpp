#pragma once
// The WAN flows: add a PPP connection in a free slot, edit or patch an existing one, and read
// back what was sent.
#include <memory>
#include <string>

#include "acs/client.hpp"
#include "acs/wan_request.hpp"
#include "acs/wan_response.hpp"
#include "acs/wan_verify.hpp"
#include "repository/wan_repository.hpp"

namespace acs {

// Adds one PPP WAN connection. Adds for the same device run one at a time within this process,
// so two of them never pick the same free slot.
awaitable<Result<WANProvisioningResponse>> FlowAddWAN(const Client& c, Deadline deadline, WANProvisioningRequest req,
                                                      std::shared_ptr<repository::WANRepository> repo);

awaitable<Result<WANProvisioningResponse>> FlowEditWAN(const Client& c, Deadline deadline, std::string action,
                                                       std::string deviceId, std::int64_t wanIndex,
                                                       std::int64_t pppIndex, WANProvisioningRequest req,
                                                       std::shared_ptr<repository::WANRepository> repo);

awaitable<Result<WANProvisioningResponse>> FlowPatchWAN(const Client& c, Deadline deadline, std::string deviceId,
                                                        std::int64_t wanIndex, std::int64_t pppIndex,
                                                        WANProvisioningRequest req,
                                                        std::shared_ptr<repository::WANRepository> repo);

// Reads the device afresh and compares it with the list that was sent; never fails.
awaitable<Verification> verifyAppliedParams(const Client& c, std::string deviceId, json sent);

}  // namespace acs
