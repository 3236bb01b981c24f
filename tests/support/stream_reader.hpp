#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http_client.hpp"

namespace testsupport {

// One HTTP/1.1 request whose chunked reply is read chunk by chunk, as a browser sees a
// streamed answer arrive. Blocking, with a receive time-out per read; for tests only.
class StreamReader {
 public:
  // Sends the request and reads the status line and headers. Content-Length is added for a
  // non-empty body (or POST/PUT/PATCH); Host and Connection: close always.
  StreamReader(unsigned short port, const std::string& method, const std::string& target,
               const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "",
               int timeoutMs = 10000);
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  int Status() const { return head_.status; }
  const HttpResult& Head() const { return head_; }
  // The next chunk's data; nullopt after the last chunk, or when the reply is not chunked
  // (then Body() holds what arrived), or on a time-out or a closed connection.
  std::optional<std::string> NextChunk();
  // Every remaining chunk, in order.
  std::vector<std::string> Rest();
  const std::string& Body() const { return head_.body; }

 private:
  bool fill();
  bool readLine(std::string& line);
  bool readExactly(std::size_t n, std::string& out);
  int fd_ = -1;
  std::string buf_;
  HttpResult head_;
  bool chunked_ = false;
  bool done_ = false;
};

}  // namespace testsupport
