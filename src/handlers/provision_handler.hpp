#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "provisioning/wan_request.hpp"
#include "repository/provision_repository.hpp"
#include "web/request.hpp"

namespace handlers {

// What a CMS submits: the device's serial number and the WAN connection to add to it, in the
// fields of a WAN request.
struct CMSProvisionRequest {
  std::string Serial;
  provisioning::WANProvisioningRequest Fields;
};

// The first JSON value of the body; keys match without regard to ASCII case, unknown keys
// are ignored, null leaves a field absent. Wrong kinds and malformed or empty bodies are errors.
Result<CMSProvisionRequest> ParseCMSProvisionRequest(std::string_view body);
// "serial" first, then each field that received a value, in declared order.
ordered_json ToJSON(const CMSProvisionRequest& req);

// The CMS's two routes: queue a WAN provisioning request by serial, and show a serial's history.
struct ProvisionHandler {
  std::shared_ptr<repository::ProvisionRepository> Repo;

  awaitable<void> Submit(web::Request& req, web::Response& res) const;
  awaitable<void> GetStatus(web::Request& req, web::Response& res) const;
};

}  // namespace handlers
