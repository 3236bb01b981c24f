#pragma once
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acs/client.hpp"
#include "common/asio.hpp"
#include "handlers/routes.hpp"
#include "http_client.hpp"
#include "web/server.hpp"

namespace testsupport {

// Short waits for tests: polls every 20 ms, pauses of 20 ms.
acs::Timings FastTimings();

// The service's whole request chain on 127.0.0.1:<free port>, served by its own threads,
// talking to the NBI at `nbiURL`.
class ServiceHarness {
 public:
  struct Options {
    std::string nbiURL;
    std::shared_ptr<cache::CacheInterface> cache{};
    std::shared_ptr<repository::WANRepository> wanRepo{};
    std::shared_ptr<repository::ProvisionRepository> provisionRepo{};
    std::vector<std::string> corsOrigins{"http://localhost:3000", "http://127.0.0.1:3000"};
    acs::Timings timings = FastTimings();
    // The OpenAPI document to serve; null serves the built-in one.
    std::shared_ptr<const std::string> swaggerSpec;
    web::ServerOptions server;
    std::shared_ptr<metrics::Metrics> metrics;
    std::vector<handlers::ReadinessCheck> readiness;
    std::shared_ptr<Activity> activity;  // null: the router's own
    std::string defaultPingTarget = config::kDefaultPingTarget;
  };
  explicit ServiceHarness(Options opts);
  ~ServiceHarness();

  unsigned short Port() const { return port_; }
  std::shared_ptr<acs::Client> Client() const { return client_; }
  net::io_context& IO() { return ioc_; }
  web::Server& Server() { return *server_; }
  HttpResult Get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {});
  HttpResult Send(const std::string& method, const std::string& target, const std::string& body = "",
                  std::vector<std::pair<std::string, std::string>> headers = {});

 private:
  net::io_context ioc_;
  std::shared_ptr<acs::Client> client_;
  std::unique_ptr<web::Server> server_;
  std::vector<std::thread> threads_;
  std::unique_ptr<net::executor_work_guard<net::io_context::executor_type>> work_;
  unsigned short port_ = 0;
};

// Runs a coroutine to completion on a private io_context and returns its value.
template <class T>
T RunSync(std::function<awaitable<T>()> f) {
  net::io_context ioc;
  std::optional<T> out;
  std::exception_ptr err;
  net::co_spawn(ioc, f(), [&](std::exception_ptr e, T v) {
    err = e;
    if (!e) out.emplace(std::move(v));
  });
  ioc.run();
  if (err) std::rethrow_exception(err);
  return std::move(*out);
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The test API key and admin credentials that ScopedAuthEnv installs.
inline constexpr const char* kTestAPIKey = "test-api-key-0123456789";
inline constexpr const char* kTestJWTSecret = "test-jwt-secret-abcdef";
inline constexpr const char* kTestAdminPass = "s3cret-pass";

struct ScopedAuthEnv {
  ScopedEnv key{"STATIC_API_KEY", kTestAPIKey};
  ScopedEnv secret{"JWT_SECRET", kTestJWTSecret};
  ScopedEnv pass{"ADMIN_PASS", kTestAdminPass};
  ScopedEnv user{"ADMIN_USER", ""};
};

inline std::vector<std::pair<std::string, std::string>> APIKeyHeader() { return {{"X-API-Key", kTestAPIKey}}; }

// Reads a device fixture document from tests/fixtures/devices.
std::string ReadFixture(const std::string& name);

}  // namespace testsupport
