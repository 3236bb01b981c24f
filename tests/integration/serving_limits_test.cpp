// Serving limits over real sockets: read-time limits that never cut a running handler, the
// connection cap that makes room by closing idle keep-alive connections, and the probes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pqxx/pqxx>
#include <regex>
#include <thread>

#include "cache/redis_cache.hpp"
#include "repository/database_pool.hpp"
#include "service_harness.hpp"
#include "services.hpp"
#include "simulator.hpp"

namespace {

using namespace std::chrono_literals;

// A raw client connection, to hold sockets open and half-written as a slow client would.
class RawConn {
 public:
  explicit RawConn(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect failed";
  }
  ~RawConn() { ::close(fd_); }
  void Send(const std::string& s) { (void)::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
  // Reads until the server closes (true) or `wait` passes without it closing (false).
  bool ClosedWithin(std::chrono::milliseconds wait, std::string* got = nullptr) {
    timeval tv{static_cast<long>(wait.count() / 1000), static_cast<long>((wait.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    while (true) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
      if (got) got->append(buf, static_cast<std::size_t>(n));
    }
  }
  // Reads one whole reply of a keep-alive exchange (headers up to a Content-Length body).
  std::string ReadReply() {
    std::string out;
    char buf[4096];
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (true) {
      auto end = out.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::smatch m;
        std::string head = out.substr(0, end);
        std::size_t len = std::regex_search(head, m, std::regex("Content-Length: (\\d+)", std::regex::icase))
                              ? std::stoul(m[1]) : 0;
        if (out.size() >= end + 4 + len) return out;
      }
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

class ServingLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.Start();
    sim_.LoadDemoDevices();
  }
  acssim::Simulator sim_;
  testsupport::ScopedAuthEnv auth_;
};

TEST_F(ServingLimits, SlowHeadersAndIdleConnectionsAreClosedButASlowHandlerIsNot) {
  web::ServerOptions limits;
  limits.headerTimeout = 300ms;
  limits.idleTimeout = 300ms;
  limits.bodyIdleTimeout = 300ms;
  testsupport::ServiceHarness svc({.nbiURL = sim_.BaseURL(), .server = limits});
  sim_.SetSlow(1200ms);  // the device list handler now waits far longer than every read limit

  std::string slowReply;
  std::thread longRequest([&] { slowReply = svc.Get("/api/devices", testsupport::APIKeyHeader()).body; });

  RawConn halfLine(svc.Port());
  halfLine.Send("GET /api/dev");
  EXPECT_TRUE(halfLine.ClosedWithin(5s)) << "a request line that never ends must not hold its connection";

  RawConn stalledBody(svc.Port());
  stalledBody.Send("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"user");
  EXPECT_TRUE(stalledBody.ClosedWithin(5s)) << "a body that stops moving must not hold its connection";

  longRequest.join();
  EXPECT_NE(slowReply.find("\"_id\""), std::string::npos) << "the handler was cut: " << slowReply;

  sim_.SetSlow(0ms);
  RawConn keepAlive(svc.Port());
  keepAlive.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(keepAlive.ReadReply().find("200 OK"), std::string::npos);
  EXPECT_TRUE(keepAlive.ClosedWithin(5s)) << "an idle keep-alive connection must close after the idle limit";
}

TEST_F(ServingLimits, AtTheConnectionCapIdleKeepAliveConnectionsMakeRoom) {
  web::ServerOptions limits;
  limits.maxConnections = 3;
  testsupport::ServiceHarness svc({.nbiURL = sim_.BaseURL(), .server = limits});

  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<RawConn>(svc.Port()));
    idle.back()->Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(idle.back()->ReadReply().find("200 OK"), std::string::npos);
  }
  // Three idle keep-alive connections fill the server; a newcomer is still served.
  auto r = svc.Get("/api/devices", testsupport::APIKeyHeader());
  EXPECT_EQ(r.status, 200);
  int closed = 0;
  for (auto& c : idle) closed += c->ClosedWithin(200ms) ? 1 : 0;
  EXPECT_GE(closed, 1);
}

TEST_F(ServingLimits, MetricsCountRequestsByRoutePatternWithoutDeviceIds) {
  auto meter = std::make_shared<metrics::Metrics>();
  testsupport::ServiceHarness svc({.nbiURL = sim_.BaseURL(), .metrics = meter});
  std::string id = sim_.DeviceIds().front();
  ASSERT_EQ(svc.Get("/api/devices/" + PercentEncode(id) + "/hosts", testsupport::APIKeyHeader()).status, 200);
  ASSERT_EQ(svc.Get("/no/such/path").status, 404);

  auto r = svc.Get("/metrics");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.Header("Content-Type").find("text/plain"), std::string::npos);
  // Every line is a comment or `name{labels} value` of the exposition format.
  std::regex sample(R"(^[a-zA-Z_:][a-zA-Z0-9_:]*(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\]|\\.)*",?)*\})? (-?[0-9.eE+-]+|[+-]?Inf|NaN)$)");
  std::istringstream in(r.body);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    EXPECT_TRUE(std::regex_match(line, sample)) << line;
  }
  EXPECT_NE(r.body.find(R"(acsgate_http_requests_total{method="GET",route="GET /api/devices/{device_id}/hosts",status="2xx"} 1)"),
            std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"(route="unmatched",status="4xx")"), std::string::npos);
  EXPECT_NE(r.body.find(R"(acsgate_nbi_requests_total{kind="device_query"})"), std::string::npos);
  EXPECT_EQ(r.body.find(id), std::string::npos) << "a device id leaked into the metrics";
  EXPECT_EQ(svc.Get("/healthz").status, 200);
}

TEST_F(ServingLimits, ReadinessFollowsRedisAndPostgresDownAndBack) {
  ACSGATE_SERVICE_OR_SKIP(pgURL, "ACSGATE_TEST_DATABASE_URL");
  testsupport::PrivateRedis redis;
  ASSERT_TRUE(redis.Start());
  auto cache = std::make_shared<cache::RedisCache>(redis.Address(), "");
  auto db = std::make_unique<testsupport::TempDatabase>(pgURL);
  auto pool = std::make_shared<repository::DatabasePool>(db->URL());

  std::vector<handlers::ReadinessCheck> checks;
  checks.push_back({"redis", [cache](Deadline) { return cache->Check(); }});
  checks.push_back({"postgres", [pool](Deadline d) {
                      return pool->Run([](pqxx::connection& c) { pqxx::nontransaction(c).exec("SELECT 1"); }, d);
                    }});
  testsupport::ServiceHarness svc({.nbiURL = sim_.BaseURL(), .readiness = checks});
  auto ready = [&] {
    std::this_thread::sleep_for(1100ms);  // past the remembered outcome
    return svc.Get("/readyz");
  };

  EXPECT_EQ(ready().status, 200);
  redis.Stop();
  auto r = ready();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(json::parse(r.body)["down"], json::array({"redis"})) << r.body;
  ASSERT_TRUE(redis.Start());
  EXPECT_EQ(ready().status, 200);

  std::string name = db->Name();
  db->Drop();
  r = ready();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(json::parse(r.body)["down"], json::array({"postgres"})) << r.body;
  {
    pqxx::connection admin(pgURL);
    pqxx::nontransaction(admin).exec("CREATE DATABASE " + admin.quote_name(name));
  }
  EXPECT_EQ(ready().status, 200);
  pqxx::connection admin(pgURL);
  pqxx::nontransaction(admin).exec("DROP DATABASE IF EXISTS " + admin.quote_name(name) + " WITH (FORCE)");
}

}  // namespace
