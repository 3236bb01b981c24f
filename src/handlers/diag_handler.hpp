#pragma once
#include <memory>
#include <string>

#include "acs/client.hpp"
#include "web/request.hpp"

namespace handlers {

// Ping and speed diagnostics for the HTMX page, the poll that follows them, the host refresh
// of the detail page, and the two transfer endpoints a device itself calls during a speed test.
// The page-facing operations answer HTML fragments, with status 200 even when they report a
// failure.
struct DiagHandler {
  std::shared_ptr<const acs::Client> ACSClient;
  std::string DefaultPingTarget;  // pinged when the form names no host

  awaitable<void> DeviceDiagPing(web::Request& req, web::Response& res) const;
  awaitable<void> DeviceDiagSpeed(web::Request& req, web::Response& res) const;
  awaitable<void> DeviceDiagCheck(web::Request& req, web::Response& res) const;
  awaitable<void> DeviceSyncHosts(web::Request& req, web::Response& res) const;
  // No credentials: the device fetches these.
  awaitable<void> DiagSpeedDownload(web::Request& req, web::Response& res) const;
  awaitable<void> DiagSpeedUpload(web::Request& req, web::Response& res) const;
};

}  // namespace handlers
