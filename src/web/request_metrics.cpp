/*
 * Turns each served request into one metrics observation: MetricsObserver captures the shared
 * Metrics in a RequestObserver, and observe folds routes and methods into fixed labels before
 * recording status and latency in seconds.
 */
#include "web/request_metrics.hpp"

#include <chrono>

namespace web {

namespace {

void observe(metrics::Metrics& m, const Request& req, const Response& res, std::chrono::steady_clock::duration d) {
  std::chrono::duration<double> took = d;
  // Unknown methods are folded too, so a scanner cannot mint label values.
  static const std::string_view known[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  // The comparison is exact, so lower-case "get" is also recorded as "other".
  std::string_view method = "other";
  for (auto k : known)
    if (req.method == k) method = k;
  m.ObserveRequest(req.pattern.empty() ? "unmatched" : req.pattern, method, res.status, took.count());
}

}  // namespace

RequestObserver MetricsObserver(std::shared_ptr<metrics::Metrics> m) {
  // A null Metrics gives a null observer, never a closure that would dereference it.
  if (!m) return nullptr;
  return [m = std::move(m)](const Request& req, const Response& res, std::chrono::steady_clock::duration took) {
    observe(*m, req, res, took);
  };
}

}  // namespace web
