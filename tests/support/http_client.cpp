/*
 * Provides test-side HTTP helpers over loopback. Request builds one HTTP/1.1 request with Beast,
 * sends it on a fresh connection and parses the full response. The response becomes a status,
 * headers in arrival order and a body. RawExchange writes bytes verbatim and reads until the peer
 * closes or a receive time-out fires. HttpResult compares header names without regard to case.
 */
#include "http_client.hpp"

#include <algorithm>
#include <cctype>

#include <sys/socket.h>
#include <sys/time.h>

#include "common/asio.hpp"

namespace testsupport {
namespace {
// ASCII case-insensitive equality; strings of different lengths never match.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

std::string HttpResult::Header(const std::string& name) const {
  // With repeated headers, the first match wins.
  for (auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return "";
}

bool HttpResult::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](auto& h) { return iequals(h.first, name); });
}

HttpResult Request(unsigned short port, const std::string& method, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  // Beast maps methods it does not know to unknown; method_string then sends the text as given.
  if (req.method() == http::verb::unknown) req.method_string(method);
  req.set(http::field::host, "127.0.0.1");
  for (auto& [k, v] : headers) {
    // A caller's Host replaces the default instead of adding a second Host field.
    if (iequals(k, "Host")) req.set(http::field::host, v);
    else req.insert(k, v);
  }
  req.body() = body;
  // prepare_payload declares the body length. It runs for any body, and for POST, PUT and PATCH
  // even when the body is empty.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") req.prepare_payload();
  stream.expires_after(std::chrono::seconds(120));
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // Allows response bodies up to 1 GiB.
  parser.body_limit(1ull << 30);
  // HEAD responses describe a body they do not send; skip stops the parser from waiting for it.
  if (method == "HEAD") parser.skip(true);
  http::read(stream, buf, parser);
  auto res = parser.release();
  HttpResult out;
  out.status = static_cast<int>(res.result_int());
  for (auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = res.body();
  beast::error_code ec;
  // Errors from shutdown are dropped into ec and ignored.
  stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
  return out;
}

std::string RawExchange(unsigned short port, const std::string& bytes, int timeoutMs) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  // Blocking reads ignore the stream's expiry; the socket's own receive time-out bounds them.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(stream.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The whole request is written before any reading starts.
  net::write(stream.socket(), net::buffer(bytes));
  std::string out;
  char buf[4096];
  beast::error_code ec;
  while (true) {
    // Plain recv: Asio's blocking read would wait out the receive time-out with poll().
    ssize_t n = ::recv(stream.socket().native_handle(), buf, sizeof buf, 0);
    // Zero means the peer closed; a negative value means an error or the receive time-out. Either
    // one ends the loop with whatever has been gathered.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace testsupport
