#include "handlers/swagger_handler.hpp"

#include "docs/swagger.hpp"
#include "web/reply.hpp"

namespace handlers {

awaitable<void> SwaggerHandler::handleSwaggerSpec(web::Request& req, web::Response& res) const {
  // Only the exact value counts: a proxy that says "HTTPS" is not taken at its word.
  std::string scheme = req.tls || req.Header("X-Forwarded-Proto") == "https" ? "https" : "http";
  std::string host = req.Header("X-Forwarded-Host");
  if (host.empty()) host = req.Header("Host");
  std::string body = docs::RewriteServerURL(swaggerSpec ? *swaggerSpec : std::string(), docs::ServerURL(scheme, host));
  res.SetHeader("Content-Type", "application/x-yaml");
  res.WriteHeader(200);
  res.Write(body);
  co_return;
}

awaitable<void> SwaggerHandler::ServeFolder(web::Request& req, web::Response& res) const {
  constexpr std::string_view prefix = "/swagger/";
  std::string_view name = req.path;
  if (!name.starts_with(prefix)) {
    web::PlainError(res, "404 page not found", 404);
    co_return;
  }
  name.remove_prefix(prefix.size());
  if (name == "index.html" || name.ends_with("/index.html")) {
    // The page lives at the folder path; a relative target keeps any proxy prefix intact.
    res.SetHeader("Location", "./" + (req.rawQuery.empty() ? std::string() : "?" + req.rawQuery));
    res.WriteHeader(301);
    co_return;
  }
  if (name == "openapi.yaml") {
    // Never hand out the unrewritten copy, however the path was spelled.
    co_await handleSwaggerSpec(req, res);
    co_return;
  }
  if (name.empty()) name = "index.html";
  auto data = docs::FindFile(*folder, name);
  if (!data) {
    web::PlainError(res, "404 page not found", 404);
    co_return;
  }
  res.SetHeader("Content-Type", std::string(docs::ContentType(name)));
  res.WriteHeader(200);
  res.Write(*data);
}

}  // namespace handlers
