// The login route's body: JSON with optional string members "username" and "password".
#include "fuzz_target.hpp"
#include "handlers/auth.hpp"
#include "handlers/jwt.hpp"
#include "support.hpp"

ACSGATE_FUZZ_TARGET(login_body) {
  fuzz::QuietLog quiet;
  fuzz::ScopedEnv env({{"ADMIN_USER", "admin"}, {"ADMIN_PASS", "fuzz-pass"}, {"JWT_SECRET", "fuzz-secret"}});
  web::Request req;
  req.method = "POST";
  req.target = req.path = req.rawPath = "/api/auth/login";
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::string(fuzz::Text(data, size));
  web::Response res;
  fuzz::Run(handlers::AuthHandler{}.LoginSubmit(req, res));

  ACSGATE_FUZZ_CHECK(res.status == 200 || res.status == 400 || res.status == 401);
  auto reply = json::parse(res.body, nullptr, false);
  ACSGATE_FUZZ_CHECK(reply.is_object());
  if (res.status == 200) {
    // A token is only issued for the right password, and it verifies.
    ACSGATE_FUZZ_CHECK(reply["user"]["username"] == "admin");
    auto claims = handlers::VerifyToken(reply["token"].get<std::string>(), "fuzz-secret",
                                        std::chrono::system_clock::now());
    ACSGATE_FUZZ_CHECK(claims.has_value());
  }
  return 0;
}
