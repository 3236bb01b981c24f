#pragma once
// Access to the real Redis and PostgreSQL that `make test` starts (scripts/test-services.sh),
// plus private servers and databases for tests that must not disturb the shared ones.
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/asio.hpp"
#include "common/result.hpp"

namespace testsupport {

// The variable's value, or nullopt when unset or empty.
std::optional<std::string> ServiceEnv(const char* name);
// ACSGATE_REQUIRE_SERVICES=1: a missing service fails the test instead of skipping it.
bool ServicesRequired();

// Declares `const std::string var` from the environment variable, or skips (fails under
// ACSGATE_REQUIRE_SERVICES=1) the current test when it is unset.
#define ACSGATE_SERVICE_OR_SKIP(var, envName)                                                  \
  auto var##_env_ = ::testsupport::ServiceEnv(envName);                                        \
  if (!var##_env_) {                                                                           \
    if (::testsupport::ServicesRequired()) GTEST_FAIL() << envName " is not set";              \
    GTEST_SKIP() << envName " is not set (run scripts/test-services.sh start and source it)"; \
  }                                                                                            \
  const std::string var = *var##_env_

// Runs one coroutine to completion on a private io_context and returns its value.
template <class T>
T RunBlocking(awaitable<T> op) {
  net::io_context io;
  auto done = net::co_spawn(io, std::move(op), net::use_future);
  io.run();
  return done.get();
}

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int FreeLoopbackPort();

// One Redis command over a fresh connection: the reply as text (integers in decimal,
// nil as nullopt); an error reply or a connection failure as an error.
Result<std::optional<std::string>> RedisCommand(const std::string& address, const std::string& password,
                                                const std::vector<std::string>& args);

// A redis-server of the test's own on a free loopback port; it can be stopped and started
// again on the same port. The binary is ACSGATE_TEST_REDIS_SERVER or redis-server on PATH.
class PrivateRedis {
 public:
  explicit PrivateRedis(std::string password = "");
  ~PrivateRedis();
  PrivateRedis(const PrivateRedis&) = delete;
  PrivateRedis& operator=(const PrivateRedis&) = delete;

  // Starts the server and waits until it answers.
  Result<void> Start();
  // Stops the server and waits until the process is gone.
  void Stop();
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::string password_;
  int port_;
  std::string dir_;
  pid_t pid_ = -1;
};

// A fresh, empty database on the test server, dropped (with its sessions) at the end.
class TempDatabase {
 public:
  // adminURL: a key=value connection string to any database on the server.
  explicit TempDatabase(std::string adminURL);
  ~TempDatabase();
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  const std::string& URL() const { return url_; }
  const std::string& Name() const { return name_; }
  // Drops the database now, ending every session on it.
  void Drop();

 private:
  std::string adminURL_;
  std::string name_;
  std::string url_;
  bool dropped_ = false;
};

// Captures the process log while it lives.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  std::vector<std::string> Lines() const;
  // True when some record is an INFO record whose message is exactly `msg`.
  bool HasInfo(std::string_view msg) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
