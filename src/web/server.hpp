#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/asio.hpp"
#include "common/result.hpp"
#include "web/request.hpp"

namespace web {

struct ServerOptions {
  std::size_t bodyLimit = 64 * 1024 * 1024;
};

// HTTP/1.1 server: one coroutine per connection, keep-alive, chunked streaming replies.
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
