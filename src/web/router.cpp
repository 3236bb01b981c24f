#include "web/router.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <stdexcept>

#include "web/reply.hpp"

namespace web {
namespace {

std::vector<std::string> splitSegments(const std::string& path) {
  // "/a/b" -> {a, b}; "/a/" -> {a, ""}; "/" -> {""}
  std::vector<std::string> out;
  std::size_t start = 1;
  while (true) {
    auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

bool isWildcard(const std::string& seg) { return seg.size() > 2 && seg.front() == '{' && seg.back() == '}'; }

// The segments of a path, as views into it (same split as splitSegments); no allocation for
// the paths of any route.
Router::Segments pathSegments(std::string_view path) {
  Router::Segments out;
  std::size_t start = 1;
  while (true) {
    auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Whether CleanPath would leave `path` as it is: rooted, no empty segment but a trailing one,
// no "." or ".." segment.
bool isClean(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  std::size_t start = 1;
  while (true) {
    auto slash = path.find('/', start);
    auto seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    if (seg.empty()) return false;
    start = slash + 1;
  }
}

}  // namespace

// A literal matches its segment once percent-decoded; a wildcard matches any non-empty one.
bool Router::literalsMatch(const Route& r, const Segments& segs) {
  if (r.subtree ? segs.size() <= r.segments.size() : segs.size() != r.segments.size()) return false;
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    const auto& p = r.segments[i];
    if (isWildcard(p)) {
      if (segs[i].empty()) return false;
    } else if (segs[i].find('%') == std::string_view::npos ? segs[i] != p : PercentDecode(segs[i]) != p) {
      return false;
    }
  }
  return true;
}

bool Router::methodMatches(const Route& r, const std::string& method) {
  return r.method.empty() || r.method == method || (r.method == "GET" && method == "HEAD");
}

std::string Router::CleanPath(const std::string& path) {
  if (path.empty()) return "/";
  std::vector<std::string> stack;
  std::size_t start = path[0] == '/' ? 1 : 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") {
      if (!stack.empty()) stack.pop_back();
    } else if (!seg.empty() && seg != ".") {
      stack.push_back(seg);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (auto& s : stack) out += "/" + s;
  if (out.empty()) return "/";
  // A trailing slash survives cleaning, as does one after a final "." or "..".
  if (path.back() == '/' || path.ends_with("/.") || path.ends_with("/..")) out += "/";
  return out;
}

void Router::Handle(const std::string& pattern, Handler h) {
  Route r;
  r.pattern = pattern;
  auto sp = pattern.find(' ');
  std::string path = pattern;
  if (sp != std::string::npos) {
    r.method = pattern.substr(0, sp);
    path = pattern.substr(sp + 1);
  }
  if (path.empty() || path[0] != '/') throw std::invalid_argument("bad route pattern: " + pattern);
  r.segments = splitSegments(path);
  if (r.segments.back().empty()) {
    r.subtree = true;
    r.segments.pop_back();
  }
  r.handler = std::move(h);
  routes_.push_back(std::move(r));
  // Which routes can match a path of n segments, in registration order (the order decides
  // between equally specific routes).
  bySize_.assign(kIndexedSegments, {});
  for (std::size_t n = 0; n < kIndexedSegments; ++n)
    for (std::size_t i = 0; i < routes_.size(); ++i)
      if (routes_[i].subtree ? n > routes_[i].segments.size() : n == routes_[i].segments.size()) bySize_[n].push_back(i);
}

template <class F>
void Router::forCandidates(std::size_t segments, F&& f) const {
  if (segments < kIndexedSegments) {
    for (std::size_t i : bySize_[segments]) f(routes_[i]);
  } else {
    for (const auto& r : routes_) f(r);
  }
}

void Router::HandleStreamingBody(const std::string& pattern, Handler h) {
  Handle(pattern, std::move(h));
  routes_.back().streamingBody = true;
  streaming_.push_back(routes_.size() - 1);
}

bool Router::StreamsBody(const Request& head) const {
  // Asked for every request before its body is read: settle the common case, no streaming
  // route matching the path and method at all, without copies.
  const std::string_view raw = head.rawPath.empty() ? std::string_view("/") : std::string_view(head.rawPath);
  if (streaming_.empty() || !isClean(raw)) return false;
  auto segs = pathSegments(raw);
  bool candidate = std::any_of(streaming_.begin(), streaming_.end(), [&](std::size_t i) {
    return methodMatches(routes_[i], head.method) && literalsMatch(routes_[i], segs);
  });
  if (!candidate) return false;
  // Matched on copies: the real match, with its replies, comes when the request is served.
  Request probe = head;
  Response scratch;
  const Handler* h = match(probe, scratch);
  return h && std::any_of(routes_.begin(), routes_.end(), [h](const Route& r) { return &r.handler == h && r.streamingBody; });
}

std::vector<std::string> Router::Patterns() const {
  std::vector<std::string> out;
  for (const auto& r : routes_) out.push_back(r.pattern);
  return out;
}

Handler Router::AsHandler() const {
  return [this](Request& req, Response& res) -> awaitable<void> { co_await Serve(req, res); };
}

// Matching finishes before the handler starts, so nothing of it stays alive while a handler
// waits: the handler's awaitable is handed back as it is.
awaitable<void> Router::Serve(Request& req, Response& res) const {
  if (const Handler* h = match(req, res)) return (*h)(req, res);
  return Answered();
}

const Handler* Router::match(Request& req, Response& res) const {
  const std::string_view raw = req.rawPath.empty() ? std::string_view("/") : std::string_view(req.rawPath);
  if (!isClean(raw)) {
    std::string clean = CleanPath(std::string(raw));
    std::string loc = clean + (req.rawQuery.empty() ? "" : "?" + req.rawQuery);
    res.SetHeader("Location", loc);
    if (req.method == "GET" || req.method == "HEAD") {
      res.SetHeader("Content-Type", "text/html; charset=utf-8");
      res.WriteHeader(301);
      res.Write("<a href=\"" + EscapeHTML(loc) + "\">Moved Permanently</a>.\n\n");
    } else {
      res.WriteHeader(301);
    }
    return nullptr;
  }
  if (raw == "/swagger" && (req.method == "GET" || req.method == "HEAD")) {
    std::string loc = "/swagger/" + (req.rawQuery.empty() ? "" : "?" + req.rawQuery);
    res.SetHeader("Location", loc);
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    res.WriteHeader(301);
    res.Write("<a href=\"" + EscapeHTML(loc) + "\">Moved Permanently</a>.\n\n");
    return nullptr;
  }

  auto segs = pathSegments(raw);
  const Route* best = nullptr;
  std::set<std::string> allowed;
  bool pathMatched = false;

  // Specificity: compare literal-vs-wildcard position by position; a full-length match beats a
  // subtree; the earlier literal decides.
  auto moreSpecific = [](const Route& a, const Route& b) {
    std::size_t n = std::min(a.segments.size(), b.segments.size());
    for (std::size_t i = 0; i < n; ++i) {
      bool wa = isWildcard(a.segments[i]), wb = isWildcard(b.segments[i]);
      if (wa != wb) return !wa;
    }
    if (a.subtree != b.subtree) return !a.subtree;
    if (a.segments.size() != b.segments.size()) return a.segments.size() > b.segments.size();
    return !a.method.empty() && b.method.empty();
  };

  forCandidates(segs.size(), [&](const Route& r) {
    if (!literalsMatch(r, segs)) return;
    pathMatched = true;
    if (!methodMatches(r, req.method)) {
      allowed.insert(r.method);
      if (r.method == "GET") allowed.insert("HEAD");
      return;
    }
    if (!best || moreSpecific(r, *best)) best = &r;
  });

  if (best) {
    // Only the winner's wildcards are decoded.
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i < best->segments.size(); ++i) {
      const auto& p = best->segments[i];
      if (isWildcard(p)) values[p.substr(1, p.size() - 2)] = PercentDecode(segs[i]);
    }
    req.pathValues = std::move(values);
    req.pattern = best->pattern;
    return &best->handler;
  }
  if (pathMatched) {
    std::string allow;
    for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
    res.SetHeader("Allow", allow);
    PlainError(res, "Method Not Allowed", 405);
    return nullptr;
  }
  PlainError(res, "404 page not found", 404);
  return nullptr;
}

}  // namespace web
