#pragma once
#include <chrono>
#include <functional>

#include "web/request.hpp"

namespace web {

// Told of every request once it is served, with its final status and how long it took.
using RequestObserver = std::function<void(const Request&, const Response&, std::chrono::steady_clock::duration)>;

// One "HTTP Request" record per request: method, decoded path, status, duration, peer;
// INFO below 400, WARN for 4xx, ERROR for 5xx. `observe` (the metrics) runs after the record
// in the same frame, so a waiting request carries one frame for both.
Middleware RequestLogger(RequestObserver observe = nullptr);

}  // namespace web
