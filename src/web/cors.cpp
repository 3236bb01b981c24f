/*
 * Builds a middleware that applies a CORS policy before the wrapped handler runs. The options are
 * folded once into a shared Policy, with origins and header names lower-cased and methods
 * upper-cased, so each check folds the request's value the same way and compares exact strings. A
 * preflight (OPTIONS carrying Access-Control-Request-Method) is answered here with 204 and never
 * reaches the next handler. Any other request gets the allow headers when its origin and method
 * pass, and then goes on to the next handler either way.
 */
#include "web/cors.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

namespace web {
namespace {

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
// Strips only spaces and tabs from both ends.
std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

struct Policy {
  std::vector<std::string> origins;  // lower case
  bool anyOrigin = false;
  std::vector<std::string> methods;  // upper case
  std::vector<std::string> headers;  // lower case
  bool credentials = true;

  // Compares case-insensitively only because both sides are lower-cased: the stored list in CORS
  // and the request's origin here.
  bool originAllowed(const std::string& origin) const {
    if (anyOrigin) return true;
    auto o = lower(origin);
    return std::find(origins.begin(), origins.end(), o) != origins.end();
  }
  bool methodAllowed(const std::string& m) const {
    // OPTIONS always passes, even when the configured methods leave it out.
    if (m == "OPTIONS") return true;
    return std::find(methods.begin(), methods.end(), upper(m)) != methods.end();
  }
  // Splits the comma list, then trims and lower-cases each name. Empty pieces and "origin" always
  // pass, and one unlisted name rejects the whole list. With the default headers, "Content-Type,
  // X-Foo" fails on "x-foo".
  bool headersAllowed(const std::string& list) const {
    std::size_t start = 0;
    // The `<=` lets an empty list or a trailing comma run once with an empty piece, which is then
    // skipped.
    while (start <= list.size()) {
      auto comma = list.find(',', start);
      auto h = lower(trim(std::string_view(list).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (!h.empty() && h != "origin" && std::find(headers.begin(), headers.end(), h) == headers.end()) return false;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return true;
  }
};

}  // namespace

Middleware CORS(CORSOptions opts) {
  auto p = std::make_shared<Policy>();
  for (auto& o : opts.allowedOrigins) {
    // "*" turns on anyOrigin and is still added to the list.
    if (o == "*") p->anyOrigin = true;
    p->origins.push_back(lower(o));
  }
  for (auto& m : opts.allowedMethods) p->methods.push_back(upper(m));
  for (auto& h : opts.allowedHeaders) p->headers.push_back(lower(h));
  p->credentials = opts.allowCredentials;

  // Not a coroutine: the headers are set before the handler starts, and its awaitable is
  // handed back as it is, so a waiting request carries no frame of ours.
  return [p](Handler next) -> Handler {
    // Each handler holds a copy of the shared_ptr, so the policy lives as long as any wrapped
    // handler.
    return [p, next = std::move(next)](Request& req, Response& res) -> awaitable<void> {
      std::string origin = req.Header("Origin");
      // A plain OPTIONS without this header is not a preflight and falls through to the normal
      // path below.
      if (req.method == "OPTIONS" && req.HasHeader("Access-Control-Request-Method")) {
        // Vary is added even when the preflight is refused, so caches key both outcomes by these
        // request headers.
        res.AddHeader("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
        std::string reqMethod = req.Header("Access-Control-Request-Method");
        std::string reqHeaders = req.Header("Access-Control-Request-Headers");
        if (!origin.empty() && p->originAllowed(origin) && p->methodAllowed(reqMethod) &&
            p->headersAllowed(reqHeaders)) {
          // Echoes the request's own origin, never "*", even when anyOrigin is set.
          res.SetHeader("Access-Control-Allow-Origin", origin);
          res.SetHeader("Access-Control-Allow-Methods", upper(reqMethod));
          // The requested header list is echoed as sent, not the configured list.
          if (!reqHeaders.empty()) res.SetHeader("Access-Control-Allow-Headers", reqHeaders);
          if (p->credentials) res.SetHeader("Access-Control-Allow-Credentials", "true");
        }
        // Sends 204 whether or not the preflight was allowed; a refused preflight simply lacks the
        // allow headers.
        res.WriteHeader(204);
        return Answered();
      }
      res.AddHeader("Vary", "Origin");
      if (!origin.empty() && p->originAllowed(origin) && p->methodAllowed(req.method)) {
        res.SetHeader("Access-Control-Allow-Origin", origin);
        if (p->credentials) res.SetHeader("Access-Control-Allow-Credentials", "true");
      }
      return next(req, res);
    };
  };
}

}  // namespace web
