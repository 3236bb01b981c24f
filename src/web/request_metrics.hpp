#pragma once
#include <memory>

#include "common/metrics.hpp"
#include "web/request.hpp"

namespace web {

// Counts each request under the route pattern the router matched (never the raw path, which
// carries device ids), its method and status class, with its latency. Sits outside the router.
Middleware RequestMetrics(std::shared_ptr<metrics::Metrics> m);

}  // namespace web
