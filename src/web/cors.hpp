#pragma once
#include <string>
#include <vector>

#include "web/request.hpp"

namespace web {

struct CORSOptions {
  std::vector<std::string> allowedOrigins;
  std::vector<std::string> allowedMethods{"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  std::vector<std::string> allowedHeaders{"Authorization", "Content-Type", "X-API-Key"};
  bool allowCredentials = true;
};

// Answers preflights itself (204) and marks simple requests from allowed origins.
Middleware CORS(CORSOptions opts);

}  // namespace web
