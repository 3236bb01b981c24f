#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/asio.hpp"
#include "common/cancel.hpp"
#include "common/deadline.hpp"
#include "common/result.hpp"

namespace acs {

struct HttpReply {
  int status = 0;
  std::string reason;
  // In the order received, names as sent; Transfer-Encoding is left out (the body is whole).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The NBI's HTTP transport. Each request is bounded by the earlier of `deadline` and the
// transport's own whole-request limit, and ends early when `cancel` fires; failures before a
// reply arrives come back as Error with `transport` set. A URL that cannot make a request at
// all comes back without it.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual awaitable<Result<HttpReply>> Do(std::string method, std::string url, std::string body,
                                          Deadline deadline, CancelToken cancel = nullptr) = 0;
};

// Plain-HTTP client on Beast. Connections are kept for reuse per execution context, idle for
// at most a few seconds.
std::shared_ptr<Transport> NewHTTPTransport(std::chrono::milliseconds timeout);

// Percent-encoding of a query value / one path segment (everything but RFC 3986 unreserved).
std::string EscapeQuery(std::string_view s);
std::string EscapePathSegment(std::string_view s);

}  // namespace acs
