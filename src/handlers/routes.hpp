#pragma once
#include <memory>
#include <string>
#include <vector>

#include "acs/client.hpp"
#include "config/env.hpp"
#include "repository/wan_repository.hpp"
#include "web/request.hpp"
#include "web/router.hpp"
#include "web/server.hpp"

namespace handlers {

// What the handlers share; built once at start-up and never changed.
struct Deps {
  std::shared_ptr<const acs::Client> client;
  std::shared_ptr<repository::WANRepository> wanRepo;
  std::string defaultPingTarget = config::kDefaultPingTarget;
};

// The whole route table, in one place.
std::shared_ptr<web::Router> BuildRouter(const Deps& deps);

// The server settings the route table needs: which routes read their body as a stream.
web::ServerOptions ServerOptionsFor(std::shared_ptr<web::Router> router);

// request log -> CORS -> router.
web::Handler BuildChain(std::shared_ptr<web::Router> router, std::vector<std::string> corsOrigins);

}  // namespace handlers
