#include "web/request_metrics.hpp"

#include <chrono>

namespace web {

Middleware RequestMetrics(std::shared_ptr<metrics::Metrics> m) {
  return [m = std::move(m)](Handler next) -> Handler {
    if (!m) return next;
    return [m, next = std::move(next)](Request& req, Response& res) -> awaitable<void> {
      auto start = std::chrono::steady_clock::now();
      co_await next(req, res);
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      // Unknown methods are folded too, so a scanner cannot mint label values.
      static const std::string_view known[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
      std::string_view method = "other";
      for (auto k : known)
        if (req.method == k) method = k;
      m->ObserveRequest(req.pattern.empty() ? "unmatched" : req.pattern, method, res.status, took.count());
    };
  };
}

}  // namespace web
