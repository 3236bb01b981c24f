#pragma once
#include <memory>

#include "acs/client.hpp"
#include "web/request.hpp"

namespace handlers {

// Sets any one parameter of a device with a single NBI task and hands back the NBI's answer
// as it came, for troubleshooting. No mapper, no task wait, no cache.
struct DebugHandler {
  std::shared_ptr<const acs::Client> ACSClient;

  awaitable<void> HandleSetParameter(web::Request& req, web::Response& res) const;
};

}  // namespace handlers
