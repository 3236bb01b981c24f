#pragma once
#include <memory>

#include "common/metrics.hpp"
#include "web/request.hpp"
#include "web/request_log.hpp"

namespace web {

// Counts each request under the route pattern the router matched (never the raw path, which
// carries device ids), its method and status class, with its latency: an observer for
// RequestLogger, which sits outside the router (null without metrics).
RequestObserver MetricsObserver(std::shared_ptr<metrics::Metrics> m);

}  // namespace web
