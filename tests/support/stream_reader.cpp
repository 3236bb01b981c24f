#include "stream_reader.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testsupport {

StreamReader::StreamReader(unsigned short port, const std::string& method, const std::string& target,
                           const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                           int timeoutMs) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // The time-out is split into seconds and microseconds, so 2500 ms gives {2, 500000}; it bounds
  // each recv, and a stalled server makes fill() return false instead of blocking.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect failed");
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // An empty POST, PUT or PATCH still gets Content-Length: 0, so the server does not wait for a
  // body.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  std::size_t off = 0;
  while (off < req.size()) {
    // send may write only part of the request, hence the loop; MSG_NOSIGNAL keeps a closed peer
    // from raising SIGPIPE.
    ssize_t n = ::send(fd_, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    off += static_cast<std::size_t>(n);
  }
  std::string line;
  if (!readLine(line)) throw std::runtime_error("no status line");
  auto sp = line.find(' ');
  // Takes the three characters after the first space: "HTTP/1.1 204 No Content" gives 204.
  head_.status = std::stoi(line.substr(sp + 1, 3));
  // Header lines run up to the blank line that ends the head; the name is kept as sent, and the
  // value loses its leading spaces.
  while (readLine(line) && !line.empty()) {
    auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    head_.headers.emplace_back(line.substr(0, colon), value);
  }
  std::string te = head_.Header("Transfer-Encoding");
  std::transform(te.begin(), te.end(), te.begin(), [](unsigned char c) { return std::tolower(c); });
  // Lower-cased first, so "Chunked" also counts.
  chunked_ = te.find("chunked") != std::string::npos;
  if (!chunked_) {
    std::string cl = head_.Header("Content-Length");
    // Without Content-Length the body runs until the server closes, which Connection: close makes
    // it do, and the whole buffer becomes the body.
    if (!cl.empty()) readExactly(std::stoul(cl), head_.body);
    else while (fill()) {}
    if (cl.empty()) head_.body = std::move(buf_);
    done_ = true;
  }
}

StreamReader::~StreamReader() {
  if (fd_ >= 0) ::close(fd_);
}

// False on a closed connection, a receive error or the time-out.
bool StreamReader::fill() {
  char tmp[4096];
  ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  if (n <= 0) return false;
  buf_.append(tmp, static_cast<std::size_t>(n));
  return true;
}

bool StreamReader::readLine(std::string& line) {
  while (true) {
    auto pos = buf_.find("\r\n");
    if (pos != std::string::npos) {
      line = buf_.substr(0, pos);
      buf_.erase(0, pos + 2);
      return true;
    }
    if (!fill()) return false;
  }
}

bool StreamReader::readExactly(std::size_t n, std::string& out) {
  while (buf_.size() < n)
    if (!fill()) return false;
  out = buf_.substr(0, n);
  buf_.erase(0, n);
  return true;
}

std::optional<std::string> StreamReader::NextChunk() {
  if (done_) return std::nullopt;
  std::string line;
  if (!readLine(line)) {
    done_ = true;
    return std::nullopt;
  }
  // The size line is hex, with any extension after ';' dropped: "1a;x=y" gives 26.
  std::size_t size = std::stoul(line.substr(0, line.find(';')), nullptr, 16);
  // A zero-size chunk ends the body; the trailer lines up to the blank line are read and dropped.
  if (size == 0) {
    while (readLine(line) && !line.empty()) {
    }
    done_ = true;
    return std::nullopt;
  }
  std::string data, crlf;
  // The CRLF after each chunk's data is consumed so the next readLine starts at the next size
  // line.
  if (!readExactly(size, data) || !readExactly(2, crlf)) {
    done_ = true;
    return std::nullopt;
  }
  return data;
}

std::vector<std::string> StreamReader::Rest() {
  std::vector<std::string> out;
  while (auto c = NextChunk()) out.push_back(std::move(*c));
  return out;
}

}  // namespace testsupport
