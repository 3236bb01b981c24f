#pragma once
#include "web/request.hpp"

namespace web {

// One "HTTP Request" record per request: method, decoded path, status, duration, peer;
// INFO below 400, WARN for 4xx, ERROR for 5xx.
Middleware RequestLogger();

}  // namespace web
