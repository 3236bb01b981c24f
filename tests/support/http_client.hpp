#pragma once
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpResult {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const;  // case-insensitive, "" when absent
  bool HasHeader(const std::string& name) const;
};

// A blocking HTTP/1.1 request over a fresh connection to 127.0.0.1:port, for tests only.
HttpResult Request(unsigned short port, const std::string& method, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers = {},
                   const std::string& body = "");

// Raw bytes in, raw bytes out (until the server closes or `timeoutMs` passes).
std::string RawExchange(unsigned short port, const std::string& bytes, int timeoutMs = 2000);

}  // namespace testsupport
