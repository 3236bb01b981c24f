#pragma once
#include <memory>

#include "acs/client.hpp"
#include "common/activity.hpp"
#include "provisioning/wan_request.hpp"
#include "repository/wan_repository.hpp"
#include "web/request.hpp"

namespace handlers {

// WAN connections of one device: add, edit, patch and the single-purpose edits; and the
// device-wide WAN routes of the web front end (wan_device_handler.cpp), which answer with HTML
// fragments and leave changes and adds to background tasks.
struct WANHandler {
  std::shared_ptr<const acs::Client> ACSClient;
  std::shared_ptr<repository::WANRepository> Repo;
  // Counts the background work of the device-wide routes, so that a stop lets it finish; may
  // be null.
  std::shared_ptr<Activity> activity;

  awaitable<void> HandleAddWAN(web::Request& req, web::Response& res) const;
  awaitable<void> HandleWANMethodRouter(web::Request& req, web::Response& res) const;
  awaitable<void> HandlePatchWAN(web::Request& req, web::Response& res) const;
  awaitable<void> HandleEnableWAN(web::Request& req, web::Response& res) const;
  awaitable<void> HandleDisableWAN(web::Request& req, web::Response& res) const;
  awaitable<void> HandleVLANWAN(web::Request& req, web::Response& res) const;
  awaitable<void> HandleIPv6WAN(web::Request& req, web::Response& res) const;
  awaitable<void> HandleLANBindingWAN(web::Request& req, web::Response& res) const;
  awaitable<void> HandleAddressingTypeWAN(web::Request& req, web::Response& res) const;

  awaitable<void> DeviceChangeWAN(web::Request& req, web::Response& res) const;
  awaitable<void> DeviceAddWAN(web::Request& req, web::Response& res) const;
  awaitable<void> DeviceAddWANv2(web::Request& req, web::Response& res) const;
  awaitable<void> DeviceDeleteWAN(web::Request& req, web::Response& res) const;
  awaitable<void> DeviceRefreshWAN(web::Request& req, web::Response& res) const;
  awaitable<void> GetDeviceWAN(web::Request& req, web::Response& res) const;

 private:
  awaitable<void> processEditAction(web::Request& req, web::Response& res, std::string action, bool parseBody) const;
  awaitable<void> processEditActionWithReq(web::Request& req, web::Response& res, std::string action,
                                           provisioning::WANProvisioningRequest body) const;
};

// Base-10 with an optional sign, within 64 bits; nothing else.
std::optional<std::int64_t> ParseIndex(const std::string& text);

}  // namespace handlers
