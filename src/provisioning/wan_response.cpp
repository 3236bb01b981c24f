/*
 * Builds the reply of each WAN flow and serialises it. Each builder sets Success and a fixed
 * message, and masks the sent list with MaskPassword. Edit and patch also mask their verification
 * rows with MaskVerifiedPassword and carry the verification status. to_json always writes success
 * and message, and writes every other key only when it has content.
 */
#include "provisioning/wan_response.hpp"

#include "provisioning/wan_params.hpp"

namespace provisioning {

void to_json(ordered_json& j, const WANProvisioningResponse& r) {
  j = ordered_json::object();
  j["success"] = r.Success;
  j["message"] = r.Message;
  if (!r.Path.empty()) j["path"] = r.Path;
  // Only a non-empty array is written. NothingToPatchResponse leaves the default empty array, so
  // its reply has no applied_params.
  if (r.AppliedParams.is_array() && !r.AppliedParams.empty()) j["applied_params"] = ordered_json(r.AppliedParams);
  if (!r.ConnectionType.empty()) j["connection_type"] = r.ConnectionType;
  if (!r.VerifiedParams.empty()) j["verified_params"] = r.VerifiedParams;
  if (!r.VerificationStatus.empty()) j["verification_status"] = r.VerificationStatus;
}

// No verification is done here, so VerificationStatus stays empty and the add reply has no
// verification_status key.
WANProvisioningResponse AddResponse(std::string path, const json& sent, std::string connectionType) {
  WANProvisioningResponse r;
  r.Success = true;
  r.Message = "WAN PPPoE Provisioned Successfully";
  r.Path = std::move(path);
  r.AppliedParams = MaskPassword(sent);
  r.ConnectionType = std::move(connectionType);
  return r;
}

namespace {

// A default Verification{} has no rows and the status "UNVERIFIED", so the reply omits
// verified_params but still carries verification_status. An absent connectionType becomes "" and
// is omitted.
WANProvisioningResponse verifiedResponse(std::string message, std::string path, const json& sent,
                                         Verification verification,
                                         const std::optional<std::string>& connectionType) {
  WANProvisioningResponse r;
  r.Success = true;
  r.Message = std::move(message);
  r.Path = std::move(path);
  r.AppliedParams = MaskPassword(sent);
  r.VerifiedParams = MaskVerifiedPassword(std::move(verification.Rows));
  r.VerificationStatus = std::move(verification.Status);
  r.ConnectionType = connectionType.value_or("");
  return r;
}

}  // namespace

// `action` goes into the message verbatim, e.g. "Updated" gives "WAN PPPoE Updated Successfully".
WANProvisioningResponse EditResponse(std::string_view action, std::string path, const json& sent,
                                     Verification verification, const std::optional<std::string>& connectionType) {
  return verifiedResponse("WAN PPPoE " + std::string(action) + " Successfully", std::move(path), sent,
                          std::move(verification), connectionType);
}

WANProvisioningResponse PatchResponse(std::string path, const json& sent, Verification verification,
                                      const std::optional<std::string>& connectionType) {
  return verifiedResponse("WAN PPPoE Patched Successfully", std::move(path), sent, std::move(verification),
                          connectionType);
}

WANProvisioningResponse NothingToPatchResponse(std::string path) {
  WANProvisioningResponse r;
  r.Success = true;
  r.Message = "No parameters to update";
  r.Path = std::move(path);
  return r;
}

}  // namespace provisioning
