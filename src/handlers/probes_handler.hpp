#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/asio.hpp"
#include "common/deadline.hpp"
#include "common/metrics.hpp"
#include "common/result.hpp"
#include "web/request.hpp"

namespace handlers {

// One dependency that readiness depends on, by the name the probe reports.
struct ReadinessCheck {
  std::string name;  // "nbi", "redis", "postgres"
  std::function<awaitable<Result<void>>(Deadline)> check;
};

// Liveness, readiness and metrics for load balancers and orchestrators. None needs credentials
// and none shows a secret, a device id or a serial.
class ProbesHandler {
 public:
  ProbesHandler(std::vector<ReadinessCheck> checks, std::shared_ptr<metrics::Metrics> m,
                std::chrono::milliseconds remember = std::chrono::seconds(1));

  // 200 while the process serves.
  awaitable<void> Healthz(web::Request& req, web::Response& res) const;
  // 200 when every dependency answers, else 503 naming those that do not. The outcome is
  // remembered for a second and concurrent probes share one round of checks, so a probe storm
  // never reaches the NBI.
  awaitable<void> Readyz(web::Request& req, web::Response& res) const;
  // The Prometheus text exposition.
  awaitable<void> Metrics(web::Request& req, web::Response& res) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace handlers
