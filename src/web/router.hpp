#pragma once
#include <boost/container/small_vector.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "web/request.hpp"

namespace web {

// Method-and-path routing: "{name}" wildcards for one segment (percent-decoded once), a
// trailing "/" for a subtree, the most specific pattern wins, GET also serves HEAD, 301 to
// the clean path, 404 and 405 with Allow.
class Router {
 public:
  // pattern: "METHOD /path" or "/path" for every method.
  void Handle(const std::string& pattern, Handler h);
  // Same, for a route that reads its body itself as it arrives (Request::ReadBody), with no
  // size limit; every other route gets its body read whole, under the server's limit.
  void HandleStreamingBody(const std::string& pattern, Handler h);
  // Whether the request, known by its head alone, goes to a streaming-body route.
  bool StreamsBody(const Request& head) const;
  awaitable<void> Serve(Request& req, Response& res) const;
  Handler AsHandler() const;
  // The patterns as registered, in registration order (for documentation checks).
  std::vector<std::string> Patterns() const;

  // The clean form of a raw path: no empty, "." or ".." segments; "/" kept at the end.
  static std::string CleanPath(const std::string& path);

  // A request path's segments, as views into it.
  using Segments = boost::container::small_vector<std::string_view, 12>;

 private:
  struct Route {
    std::string pattern;  // as registered
    std::string method;  // "" = any
    std::vector<std::string> segments;
    bool subtree = false;
    bool streamingBody = false;
    Handler handler;
  };
  std::vector<Route> routes_;
  std::vector<std::size_t> streaming_;  // indices of the streaming-body routes
  static constexpr std::size_t kIndexedSegments = 16;
  std::vector<std::vector<std::size_t>> bySize_;  // route indices by the segment count they match
  template <class F>
  void forCandidates(std::size_t segments, F&& f) const;
  static bool literalsMatch(const Route& r, const Segments& segs);
  static bool methodMatches(const Route& r, const std::string& method);
  // The handler to run, or null when the reply (301, 404, 405) is already written.
  const Handler* match(Request& req, Response& res) const;
};

}  // namespace web
