/*
 * Handles admin login and guards the other routes. LoginSubmit checks a JSON username and password
 * against ADMIN_USER (default "admin") and ADMIN_PASS, then signs a token with the JWT_SECRET read
 * at that moment; the token expires 24 hours later. AuthMiddleware wraps a handler. A matching
 * X-API-Key goes straight through to it. Otherwise the Authorization header must be "Bearer
 * <token>" and the token must verify against the same secret. Request headers are logged only at
 * debug level, and only through headersText, which masks the credential headers.
 */
#include "handlers/auth.hpp"

#include <chrono>

#include "config/env.hpp"
#include "handlers/jwt.hpp"
#include "logger/logger.hpp"
#include "web/json_body.hpp"
#include "web/reply.hpp"

namespace handlers {
namespace {

constexpr const char* kMask = "[REDACTED]";

// Names are lower-cased before comparing, so "Authorization", "authorization" and "AUTHORIZATION"
// are all masked.
bool isSecretHeader(std::string_view name) {
  auto lower = [](std::string_view s) {
    std::string o(s);
    for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
  };
  auto n = lower(name);
  return n == "authorization" || n == "x-api-key" || n == "cookie" || n == "proxy-authorization";
}

std::string headersText(const web::HeaderList& headers) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : headers) {
    if (!first) out += " ";
    first = false;
    out += k + ":[" + (isSecretHeader(k) ? std::string(kMask) : v) + "]";
  }
  return out + "]";
}

}  // namespace

std::string getJWTSecret() { return config::Getenv("JWT_SECRET"); }
std::string getStaticAPIKey() { return config::Getenv("STATIC_API_KEY"); }

awaitable<void> AuthHandler::LoginSubmit(web::Request& req, web::Response& res) const {
  if (req.method != "POST") {
    web::PlainError(res, "Method not allowed", 405);
    co_return;
  }
  auto body = web::DecodeJSONBody(req.body);
  std::string username, password;
  // A JSON null body counts as valid, with both fields empty. It therefore reaches the credential
  // check and fails there with 401, not 400.
  bool ok = body.has_value() && (body->is_object() || body->is_null());
  if (ok && body->is_object()) {
    for (auto [name, out] : {std::pair{"username", &username}, std::pair{"password", &password}}) {
      const json* m = web::FindMember(*body, name);
      if (!m || m->is_null()) continue;
      if (!m->is_string()) {
        ok = false;
        break;
      }
      *out = m->get<std::string>();
    }
  }
  if (!ok) {
    web::writeError(res, 400, "Invalid request body");
    co_return;
  }
  std::string adminUser = config::Getenv("ADMIN_USER");
  if (adminUser.empty()) adminUser = "admin";
  std::string adminPass = config::Getenv("ADMIN_PASS");
  // No built-in password: with ADMIN_PASS unset nobody logs in.
  bool userOK = SecureEquals(username, adminUser);
  // The password is compared only when the user name matched. An empty ADMIN_PASS rejects every
  // login, whatever password is sent.
  bool passOK = userOK && !adminPass.empty() && SecureEquals(password, adminPass);
  if (!userOK || !passOK) {
    web::writeError(res, 401, "Invalid username or password");
    co_return;
  }
  // Whole seconds since the epoch, 24 hours from now.
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + std::chrono::hours(24)).time_since_epoch())
                 .count();
  auto token = SignHS256(json{{"exp", exp}, {"username", username}}, getJWTSecret());
  if (!token) {
    web::writeError(res, 500, "Failed to generate token");
    co_return;
  }
  // ordered_json keeps success, token and user in the order they are set here.
  ordered_json reply;
  reply["success"] = true;
  reply["token"] = *token;
  reply["user"] = ordered_json{{"role", "admin"}, {"username", username}};
  web::writeJSON(res, 200, reply);
}

// Not a coroutine: the checks finish before the handler starts, and its awaitable is handed
// back as it is, so a waiting request carries no frame of ours.
web::Handler AuthMiddleware(web::Handler next) {
  return [next = std::move(next)](web::Request& req, web::Response& res) -> awaitable<void> {
    if (logger::DebugEnabled()) {
      logger::Debug("AuthMiddleware headers",
                    {{"method", req.method}, {"path", req.path}, {"headers", headersText(req.headers)}});
    }
    std::string apiKey = req.Header("X-API-Key");
    // A key that is present but wrong, or any key sent while STATIC_API_KEY is unset, is not
    // rejected here. The request falls through to the Bearer check.
    if (!apiKey.empty()) {
      std::string expected = getStaticAPIKey();
      if (!expected.empty() && SecureEquals(apiKey, expected)) return next(req, res);
    }
    std::string auth = req.Header("Authorization");
    if (auth.empty()) {
      web::writeError(res, 401, "Missing Authorization header or X-API-Key");
      return web::Answered();
    }
    auto sp = auth.find(' ');
    // The header must be the literal "Bearer", one space, then a token with no further space.
    // "Bearer a b" and "bearer a" both fail.
    bool formatOK = sp != std::string::npos && auth.substr(0, sp) == "Bearer" &&
                    auth.find(' ', sp + 1) == std::string::npos;
    if (!formatOK) {
      web::writeError(res, 401, "Invalid Authorization header format");
      return web::Answered();
    }
    // Only whether the token verifies matters; its claims are not passed on to the next handler.
    auto claims = VerifyToken(std::string_view(auth).substr(sp + 1), getJWTSecret(), std::chrono::system_clock::now());
    if (!claims) {
      web::writeError(res, 401, "Invalid or expired token");
      return web::Answered();
    }
    return next(req, res);
  };
}

}  // namespace handlers
