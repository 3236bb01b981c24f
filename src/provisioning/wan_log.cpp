/*
 * Turns a WAN request into a provisioning log record. CreateRecord and ChangeRecord both use
 * fromRequest to fill the device, the indices and the fields from ProvisioningLogFields. They then
 * set action, status and timestamps, for an add or for an edit or patch.
 */
#include "provisioning/wan_log.hpp"

namespace provisioning {
namespace {

repository::WANProvisioningRecord fromRequest(std::string deviceId, std::int64_t wan, std::int64_t ppp,
                                              const WANProvisioningRequest& req) {
  auto fields = ProvisioningLogFields(req);
  repository::WANProvisioningRecord r;
  r.DeviceID = std::move(deviceId);
  // Indices arrive as int64 and are stored as int.
  r.WANConnectionIndex = static_cast<int>(wan);
  r.PPPConnectionIndex = static_cast<int>(ppp);
  // Only these four fields of the request reach the record.
  r.Username = std::move(fields.Username);
  r.VLANID = std::move(fields.VLANID);
  r.ServiceList = std::move(fields.ServiceList);
  r.LANInterface = std::move(fields.LANInterface);
  return r;
}

}  // namespace

repository::WANProvisioningRecord CreateRecord(std::string deviceId, std::int64_t slot, std::int64_t pppIndex,
                                               const WANProvisioningRequest& req,
                                               std::chrono::system_clock::time_point now) {
  auto r = fromRequest(std::move(deviceId), slot, pppIndex, req);
  r.Action = "CREATE";
  r.Status = "SUCCESS";
  r.CreatedAt = now;
  r.UpdatedAt = now;
  return r;
}

repository::WANProvisioningRecord ChangeRecord(std::string deviceId, std::int64_t wanIndex, std::int64_t pppIndex,
                                               const WANProvisioningRequest& req, std::string action,
                                               std::string status, std::chrono::system_clock::time_point now) {
  auto r = fromRequest(std::move(deviceId), wanIndex, pppIndex, req);
  r.Action = std::move(action);
  r.Status = std::move(status);
  r.UpdatedAt = now;
  return r;
}

}  // namespace provisioning
