#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/asio.hpp"
#include "common/cancel.hpp"
#include "common/result.hpp"
#include "common/url.hpp"

namespace web {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Reads the next piece of a request body straight from the connection into `buf` (at most
// `cap` bytes); 0 at the end of the body, an error when the peer broke it off. Installed by
// the server for routes that take their body as a stream.
using BodyReader = std::function<awaitable<Result<std::size_t>>(char* buf, std::size_t cap)>;

// Case-insensitive header lookup: the first value, "" when absent.
std::string FindHeader(const HeaderList& headers, std::string_view name);

// What a handler sees of a request. Owned values only, so it survives every co_await.
struct Request {
  std::string method;
  std::string target;      // raw request target, query included
  std::string path;        // decoded path, no query
  std::string rawPath;     // path as sent
  std::string rawQuery;    // after "?", as sent
  HeaderList headers;
  std::string body;
  std::string remoteAddr;  // host:port of the peer
  bool tls = false;
  std::map<std::string, std::string> pathValues;
  std::string pattern;  // the route pattern the router matched ("" when none did)
  // Set only for routes that stream their body; `body` then stays empty.
  BodyReader bodyReader;
  std::size_t bodyOffset = 0;  // how much of `body` ReadBody has handed out

  std::string Header(std::string_view name) const { return FindHeader(headers, name); }
  bool HasHeader(std::string_view name) const;
  std::string PathValue(const std::string& name) const;
  // First value of a query parameter, decoded ("" when absent).
  std::string Query(std::string_view name) const;
  bool HasQuery(std::string_view name) const;
  // First form value (see ParseForm in web/form.hpp): URL-encoded body fields, then the
  // query string, then multipart body fields.
  std::string FormValue(std::string_view name) const;
  // The next piece of the body, whichever way the server read it: from the connection as it
  // arrives for a streamed route, else out of `body`. 0 at the end.
  awaitable<Result<std::size_t>> ReadBody(char* buf, std::size_t cap);

  // Installed by the server: starts watching the connection and returns the signal that fires
  // when the client goes away before the reply is written. Null when nothing can be watched.
  // Only to be called while the handler runs (it refers to the connection).
  std::function<CancelToken()> watchClient;
  CancelToken ClientGone() { return watchClient ? watchClient() : nullptr; }
};

// Fills rawPath, rawQuery and path from a request target as received (origin or absolute form).
void SplitTarget(const std::string& target, Request& r);

class Response;

// Sends what a streaming response has buffered so far, then `more`, without copying `more`.
// False once the client has gone away. Installed by the server.
using Flusher = std::function<awaitable<bool>(Response&, std::string_view more)>;

// The response a handler fills. Streaming handlers call Flush() to push the buffered body
// (and, the first time, the header) to the client at once. A `Content-Length` header set
// before the first flush makes the stream a body of that length; without one it is chunked.
class Response {
 public:
  int status = 200;
  bool wroteHeader = false;  // WriteHeader was called
  HeaderList headers;
  std::string body;

  void SetHeader(std::string name, std::string value);
  void AddHeader(std::string name, std::string value);
  std::string GetHeader(std::string_view name) const { return FindHeader(headers, name); }
  void DelHeader(std::string_view name);
  // The first call fixes the status; later calls are ignored.
  void WriteHeader(int code);
  void Write(std::string_view data) { body.append(data); }

  // Both return false once the client has gone away; everything written after that is dropped.
  awaitable<bool> Flush();
  // Flushes, then sends `data` straight to the client (large pieces need no copy).
  awaitable<bool> Send(std::string_view data);
  bool Streaming() const { return streamed_; }
  // Whether Flush reaches a client; a response built outside the server cannot stream.
  bool CanFlush() const { return static_cast<bool>(flusher_); }

  // Server side.
  void SetFlusher(Flusher f) { flusher_ = std::move(f); }
  void MarkStreamed() { streamed_ = true; }

 private:
  Flusher flusher_;
  bool streamed_ = false;
};

using Handler = std::function<awaitable<void>(Request&, Response&)>;

// Finishes at once: what a handler that is not a coroutine hands back when it has answered
// without waiting (a middleware otherwise hands back its next handler's awaitable as it is).
awaitable<void> Answered();
using Middleware = std::function<Handler(Handler)>;

using ::PercentDecode;
using ::PercentEncode;
// key=value pairs of a query or form body, decoded, in order.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view q);

}  // namespace web
