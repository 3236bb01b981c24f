#pragma once
// The result of every WAN flow and modem driver.
//
// Flow authors return one of:
//   AddResponse(path, sent, connectionType)          - "WAN PPPoE Provisioned Successfully"
//   EditResponse(action, path, sent, verification, connectionType)
//                                                     - "WAN PPPoE <action> Successfully"
//   PatchResponse(path, sent, verification, connectionType)
//                                                     - "WAN PPPoE Patched Successfully"
//   NothingToPatchResponse(path)                     - "No parameters to update"
// `sent` is the list as sent to the ACS; the builders mask passwords themselves.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "provisioning/wan_verify.hpp"
#include "common/json_text.hpp"

namespace provisioning {

struct WANProvisioningResponse {
  bool Success = false;
  std::string Message;
  std::string Path;                           // omitted when empty
  json AppliedParams = json::array();         // omitted when empty; passwords masked
  std::string ConnectionType;                 // omitted when empty
  std::vector<VerifiedParam> VerifiedParams;  // omitted when empty
  std::string VerificationStatus;             // omitted when empty
};
void to_json(ordered_json& j, const WANProvisioningResponse& r);

WANProvisioningResponse AddResponse(std::string path, const json& sent, std::string connectionType);
WANProvisioningResponse EditResponse(std::string_view action, std::string path, const json& sent,
                                     Verification verification, const std::optional<std::string>& connectionType);
WANProvisioningResponse PatchResponse(std::string path, const json& sent, Verification verification,
                                      const std::optional<std::string>& connectionType);
WANProvisioningResponse NothingToPatchResponse(std::string path);

}  // namespace provisioning
