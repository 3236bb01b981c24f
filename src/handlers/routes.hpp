#pragma once
#include <memory>
#include <string>
#include <vector>

#include "acs/client.hpp"
#include "common/activity.hpp"
#include "common/metrics.hpp"
#include "config/env.hpp"
#include "handlers/probes_handler.hpp"
#include "repository/provision_repository.hpp"
#include "repository/wan_repository.hpp"
#include "web/request.hpp"
#include "web/router.hpp"
#include "web/server.hpp"

namespace handlers {

// What the handlers share; built once at start-up and never changed.
struct Deps {
  std::shared_ptr<const acs::Client> client;
  std::shared_ptr<repository::WANRepository> wanRepo;
  // The OpenAPI document as read at start-up (empty when it could not be read).
  std::shared_ptr<const std::string> swaggerSpec;
  std::shared_ptr<metrics::Metrics> metrics;       // may be null
  std::vector<ReadinessCheck> readiness;            // what /readyz checks
  std::shared_ptr<Activity> activity = std::make_shared<Activity>();  // background work a stop waits for
  std::string defaultPingTarget = config::kDefaultPingTarget;
  // The logging-only store when absent.
  std::shared_ptr<repository::ProvisionRepository> provisionRepo;
};

// The whole route table, in one place.
std::shared_ptr<web::Router> BuildRouter(const Deps& deps);

// `base` with what the route table asks of the server: which routes read their body as a stream.
web::ServerOptions ServerOptionsFor(std::shared_ptr<web::Router> router, web::ServerOptions base = {});

// metrics -> request log -> CORS -> router.
web::Handler BuildChain(std::shared_ptr<web::Router> router, std::vector<std::string> corsOrigins,
                        std::shared_ptr<metrics::Metrics> metrics = nullptr);

}  // namespace handlers
