#pragma once
#include <memory>

#include "acs/client.hpp"
#include "web/request.hpp"

namespace handlers {

// The LAN host list as JSON, and the request to the device to report it afresh.
struct HostsHandler {
  std::shared_ptr<const acs::Client> ACSClient;

  awaitable<void> GetDeviceHosts(web::Request& req, web::Response& res) const;
  awaitable<void> HandleRefreshHosts(web::Request& req, web::Response& res) const;
};

}  // namespace handlers
