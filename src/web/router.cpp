#include "web/router.hpp"

#include <algorithm>
#include <set>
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

}  // namespace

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
}

void Router::HandleStreamingBody(const std::string& pattern, Handler h) {
  Handle(pattern, std::move(h));
  routes_.back().streamingBody = true;
}

bool Router::StreamsBody(const Request& head) const {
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

namespace {
awaitable<void> answered() { co_return; }
}  // namespace

// Matching finishes before the handler starts, so nothing of it stays alive while a handler
// waits: the handler's awaitable is handed back as it is.
awaitable<void> Router::Serve(Request& req, Response& res) const {
  if (const Handler* h = match(req, res)) return (*h)(req, res);
  return answered();
}

const Handler* Router::match(Request& req, Response& res) const {
  const std::string& raw = req.rawPath.empty() ? std::string("/") : req.rawPath;
  std::string clean = CleanPath(raw);
  if (clean != raw) {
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

  auto segs = splitSegments(raw);
  const Route* best = nullptr;
  std::map<std::string, std::string> bestValues;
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

  for (const auto& r : routes_) {
    if (r.subtree ? segs.size() <= r.segments.size() : segs.size() != r.segments.size()) continue;
    std::map<std::string, std::string> values;
    bool ok = true;
    for (std::size_t i = 0; i < r.segments.size() && ok; ++i) {
      const auto& p = r.segments[i];
      if (isWildcard(p)) {
        if (segs[i].empty()) ok = false;
        else values[p.substr(1, p.size() - 2)] = PercentDecode(segs[i]);
      } else {
        ok = PercentDecode(segs[i]) == p;
      }
    }
    if (!ok) continue;
    pathMatched = true;
    bool methodOK = r.method.empty() || r.method == req.method || (r.method == "GET" && req.method == "HEAD");
    if (!methodOK) {
      allowed.insert(r.method);
      if (r.method == "GET") allowed.insert("HEAD");
      continue;
    }
    if (!best || moreSpecific(r, *best)) {
      best = &r;
      bestValues = std::move(values);
    }
  }

  if (best) {
    req.pathValues = std::move(bestValues);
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
