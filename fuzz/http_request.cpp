// Raw request bytes through the HTTP/1.1 parser the server uses, then the whole handler
// chain (request log, CORS, router, authentication, handlers and their body decoders) with
// an NBI that refuses every call, so each input ends quickly in a reply.
#include "fuzz_target.hpp"
#include "service.hpp"
#include "web/router.hpp"

ACSGATE_FUZZ_TARGET(http_request) {
  // The same limits as the server, scaled down: inputs are small anyway.
  http::request_parser<http::string_body> parser;
  parser.body_limit(1024 * 1024);
  parser.header_limit(1024 * 1024);
  parser.eager(true);
  beast::error_code ec;
  std::size_t used = 0;
  while (used < size && !parser.is_done()) {
    std::size_t n = parser.put(net::buffer(data + used, size - used), ec);
    if (ec || n == 0) break;
    used += n;
  }
  if (!ec && !parser.is_done() && parser.is_header_done()) parser.put_eof(ec);
  if (ec || !parser.is_done()) return 0;  // the server answers 400 itself

  auto msg = parser.release();
  web::Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  web::SplitTarget(req.target, req);
  for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  req.body = std::move(msg.body());
  req.remoteAddr = "127.0.0.1:40000";

  web::Response res = fuzz::Serve(req);

  ACSGATE_FUZZ_CHECK(res.status >= 100 && res.status <= 599);
  if (res.status == 301) {
    // A redirect leads to a path the router takes as it is.
    web::Request next;
    web::SplitTarget(res.GetHeader("Location"), next);
    ACSGATE_FUZZ_CHECK(web::Router::CleanPath(next.rawPath) == next.rawPath);
  }
  return 0;
}
