#pragma once
#include <string>

#include "web/request.hpp"

namespace handlers {

// Secrets are read from the environment at every use, so a changed .env or rotated key
// applies without a restart.
std::string getJWTSecret();
std::string getStaticAPIKey();

struct AuthHandler {
  awaitable<void> LoginSubmit(web::Request& req, web::Response& res) const;
};

// Lets a request through with the API key or a valid Bearer token; 401 otherwise.
web::Handler AuthMiddleware(web::Handler next);

}  // namespace handlers
