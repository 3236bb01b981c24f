#include "web/request_metrics.hpp"

#include <chrono>

namespace web {

namespace {

void observe(metrics::Metrics& m, const Request& req, const Response& res, std::chrono::steady_clock::duration d) {
  std::chrono::duration<double> took = d;
  // Unknown methods are folded too, so a scanner cannot mint label values.
  static const std::string_view known[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  std::string_view method = "other";
  for (auto k : known)
    if (req.method == k) method = k;
  m.ObserveRequest(req.pattern.empty() ? "unmatched" : req.pattern, method, res.status, took.count());
}

}  // namespace

Middleware RequestMetrics(std::shared_ptr<metrics::Metrics> m) {
  return [m = std::move(m)](Handler next) -> Handler {
    if (!m) return next;
    return [m, next = std::move(next)](Request& req, Response& res) -> awaitable<void> {
      auto start = std::chrono::steady_clock::now();
      co_await next(req, res);
      observe(*m, req, res, std::chrono::steady_clock::now() - start);
    };
  };
}

}  // namespace web
