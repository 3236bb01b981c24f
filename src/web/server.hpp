#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/asio.hpp"
#include "common/result.hpp"
#include "web/request.hpp"

namespace web {

struct ServerOptions {
  // Limit of a body read whole before the handler runs (413 beyond it).
  std::size_t bodyLimit = 64 * 1024 * 1024;
  // Limits while a request is being read, never while its handler runs or its reply is
  // written: the headers must arrive within headerTimeout (from the connection's start, or
  // from the first byte of a later request), the body may not stall for bodyIdleTimeout, and a
  // keep-alive connection waiting for its next request closes after idleTimeout.
  std::chrono::milliseconds headerTimeout{30'000};
  std::chrono::milliseconds bodyIdleTimeout{60'000};
  std::chrono::milliseconds idleTimeout{120'000};
  // Open connections at most (0: no limit). At the limit, connections waiting for their next
  // request are closed to make room; when none is waiting, the newcomer gets a 503.
  std::size_t maxConnections = 0;
  // Asked with the request's head: true hands the body to the handler as a stream
  // (Request::ReadBody), unlimited and never held whole. Unset: every body is read whole.
  std::function<bool(const Request& head)> streamBody;
  // Executors of single-threaded io_contexts, one per I/O thread: each new connection goes to
  // the next in turn and runs there without a strand. Empty: connections run on strands of the
  // server's own executor.
  std::vector<net::any_io_executor> connectionExecutors;
};

// HTTP/1.1 server: one coroutine per connection, keep-alive, streamed replies (chunked, or of a
// length fixed up front) and, for the routes that ask for it, streamed request bodies.
class Server {
 public:
  Server(net::any_io_executor ex, Handler handler, ServerOptions opts = {});
  ~Server();
  // Binds all interfaces (":" + port); "0" picks a free port. The error text names the cause.
  Result<void> Listen(const std::string& port);
  // Binds one address (tests use 127.0.0.1).
  Result<void> Listen(const std::string& host, const std::string& port);
  void Start();
  // Closes the listener at once (for tests and failed start-ups).
  void Stop();
  // Graceful stop: closes the listener and every connection that is not serving a request;
  // connections serving one close once their reply is written. Safe from any thread.
  void Shutdown();
  std::uint16_t Port() const;
  // Requests whose handler is running or whose reply is being written.
  std::size_t ActiveRequests() const;
  std::size_t OpenConnections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace web
