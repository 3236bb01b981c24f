/*
 * Assembles the service's real request chain on a loopback port picked by the kernel: the ACS
 * client, the router, the middleware chain and the web server. Two threads run it, sharing one
 * io_context. Tests talk to it through blocking HTTP calls to that port. Also provides short
 * timings, a scoped environment variable and fixture reading.
 */
#include "service_harness.hpp"

#include <cstdlib>

#include "acs/metered_transport.hpp"
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "docs/swagger.hpp"

namespace testsupport {

acs::Timings FastTimings() {
  acs::Timings t;
  t.pollInterval = std::chrono::milliseconds(20);
  t.settlePause = std::chrono::milliseconds(20);
  t.httpTimeout = std::chrono::milliseconds(3000);
  t.aclAddPause = std::chrono::milliseconds(20);
  t.aclParamPause = std::chrono::milliseconds(20);
  return t;
}

ServiceHarness::ServiceHarness(Options opts) {
  client_ = std::make_shared<acs::Client>();
  client_->BaseURL = opts.nbiURL;
  // The metered wrapper lets the given metrics count NBI calls. The transport's time-out comes
  // from the chosen timings.
  client_->HTTPClient = acs::NewMeteredTransport(acs::NewHTTPTransport(opts.timings.httpTimeout), opts.metrics);
  client_->Cache = opts.cache;
  client_->timings = opts.timings;
  client_->Meter = opts.metrics;
  handlers::Deps deps{client_, opts.wanRepo};
  deps.provisionRepo = opts.provisionRepo;
  deps.swaggerSpec = opts.swaggerSpec ? opts.swaggerSpec
                                      : std::make_shared<const std::string>(docs::ReadSwaggerSpec().value_or(""));
  deps.metrics = opts.metrics;
  deps.readiness = opts.readiness;
  if (opts.activity) deps.activity = opts.activity;
  deps.defaultPingTarget = opts.defaultPingTarget;
  auto router = handlers::BuildRouter(deps);
  server_ = std::make_unique<web::Server>(ioc_.get_executor(),
                                          handlers::BuildChain(router, opts.corsOrigins, opts.metrics),
                                          handlers::ServerOptionsFor(router, opts.server));
  // Port "0" lets the kernel choose; Port() then reports the real number.
  auto r = server_->Listen("127.0.0.1", "0");
  if (!r) throw std::runtime_error(r.error().message);
  port_ = server_->Port();
  server_->Start();
  // The work guard keeps run() from returning while the server has nothing queued.
  work_ = std::make_unique<net::executor_work_guard<net::io_context::executor_type>>(ioc_.get_executor());
  // Two threads run the same io_context, so handlers may run concurrently.
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

ServiceHarness::~ServiceHarness() {
  // Stop accepting first, then release the guard and stop the io_context so run() returns and the
  // joins finish.
  server_->Stop();
  work_.reset();
  ioc_.stop();
  for (auto& t : threads_) t.join();
}

HttpResult ServiceHarness::Get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers) {
  return Request(port_, "GET", target, headers);
}

HttpResult ServiceHarness::Send(const std::string& method, const std::string& target, const std::string& body,
                                std::vector<std::pair<std::string, std::string>> headers) {
  return Request(port_, method, target, headers, body);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  // An empty value unsets the variable rather than setting it to empty; ScopedAuthEnv relies on
  // this to clear ADMIN_USER.
  if (value.empty()) ::unsetenv(name_.c_str());
  else ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  // Restores the earlier value, or removes the variable if it had none.
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

std::string ReadFixture(const std::string& name) {
  // A missing file leaves the stream unopened, and the result is an empty string.
  std::ifstream in(std::string(ACSGATE_DEVICE_FIXTURES_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testsupport
