#pragma once
#include <memory>

#include "acs/client.hpp"
#include "web/request.hpp"

namespace handlers {

// Device list, detail, parameters and reboot.
struct DeviceHandler {
  std::shared_ptr<const acs::Client> ACSClient;

  awaitable<void> Dashboard(web::Request& req, web::Response& res) const;
  awaitable<void> RefreshDevices(web::Request& req, web::Response& res) const;
  awaitable<void> DeviceDetail(web::Request& req, web::Response& res) const;
  awaitable<void> GetDeviceBySerial(web::Request& req, web::Response& res) const;
  awaitable<void> GetDeviceParameters(web::Request& req, web::Response& res) const;
  awaitable<void> DeviceReboot(web::Request& req, web::Response& res) const;
};

// One row per valued parameter below `node`, in document order.
void flattenTR069Node(const std::string& path, const json& node, ordered_json& rows);

}  // namespace handlers
