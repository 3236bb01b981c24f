#pragma once
#include <memory>
#include <string>
#include <vector>

#include "acs/client.hpp"
#include "repository/provision_repository.hpp"
#include "repository/wan_repository.hpp"
#include "web/request.hpp"
#include "web/router.hpp"

namespace handlers {

// What the handlers share; built once at start-up and never changed.
struct Deps {
  std::shared_ptr<const acs::Client> client;
  std::shared_ptr<repository::WANRepository> wanRepo;
  // The logging-only store when absent.
  std::shared_ptr<repository::ProvisionRepository> provisionRepo;
};

// The whole route table, in one place.
std::shared_ptr<web::Router> BuildRouter(const Deps& deps);

// request log -> CORS -> router.
web::Handler BuildChain(std::shared_ptr<web::Router> router, std::vector<std::string> corsOrigins);

}  // namespace handlers
