/*
 * Wraps an NBI transport so that each call's duration and outcome go to metrics under a fixed call
 * kind taken from the method and URL path. NewMeteredTransport returns the inner transport
 * unchanged when no meter is given, so a MeteredTransport always holds a meter.
 */
#include "acs/metered_transport.hpp"

#include <chrono>

namespace acs {

// The query is cut off first, so "/tasks" inside a parameter value cannot change the kind. Order
// matters: a GET on "/devices/x/tasks" matches devices first and counts as device_query.
std::string_view NBICallKind(std::string_view method, std::string_view url) {
  auto q = url.find('?');
  std::string_view path = url.substr(0, q);
  bool tasks = path.find("/tasks") != std::string_view::npos;
  bool devices = path.find("/devices/") != std::string_view::npos;
  if (method == "POST" && devices && tasks) return "task_create";
  if (method == "GET" && devices) return "device_query";
  if (method == "GET" && tasks) return "task_query";
  if (method == "GET" && path.find("/faults") != std::string_view::npos) return "fault_query";
  if (method == "DELETE" && tasks) return "task_delete";
  if (method == "DELETE" && devices) return "device_delete";
  return "other";
}

namespace {

class MeteredTransport final : public Transport {
 public:
  MeteredTransport(std::shared_ptr<Transport> inner, std::shared_ptr<metrics::Metrics> m)
      : inner_(std::move(inner)), m_(std::move(m)) {}

  awaitable<Result<HttpReply>> Do(std::string method, std::string url, std::string body, Deadline deadline,
                                  CancelToken cancel) override {
    // Taken before method and url are moved into the inner call.
    std::string_view kind = NBICallKind(method, url);
    auto start = std::chrono::steady_clock::now();
    auto r = co_await inner_->Do(std::move(method), std::move(url), std::move(body), deadline, std::move(cancel));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Failure means a transport error or status 500 and up; a 404 counts as success.
    m_->ObserveNBI(kind, !r || r->status >= 500, took.count());
    co_return r;
  }

 private:
  std::shared_ptr<Transport> inner_;
  std::shared_ptr<metrics::Metrics> m_;
};

}  // namespace

std::shared_ptr<Transport> NewMeteredTransport(std::shared_ptr<Transport> inner, std::shared_ptr<metrics::Metrics> m) {
  if (!m) return inner;
  return std::make_shared<MeteredTransport>(std::move(inner), std::move(m));
}

}  // namespace acs
