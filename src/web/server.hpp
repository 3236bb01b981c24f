#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/asio.hpp"
#include "common/result.hpp"
#include "web/request.hpp"

namespace web {

struct ServerOptions {
  // Limit of a body read whole before the handler runs (413 beyond it).
  std::size_t bodyLimit = 64 * 1024 * 1024;
  // Asked with the request's head: true hands the body to the handler as a stream
  // (Request::ReadBody), unlimited and never held whole. Unset: every body is read whole.
  std::function<bool(const Request& head)> streamBody;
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
  void Stop();
  std::uint16_t Port() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace web
