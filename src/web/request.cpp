/*
 * Implements the Request and Response members, request-target splitting and query parsing. Header
 * lists are ordered pairs searched case-insensitively, and lookups return the first match. Query,
 * HasQuery and FormValue parse again on every call. ReadBody, Flush and Send use server-installed
 * callbacks when present, and otherwise fall back to the in-memory body.
 */
#include "web/request.hpp"

#include "common/ascii.hpp"
#include "web/form.hpp"

#include <algorithm>
#include <cctype>

namespace web {

std::string FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (EqualFoldASCII(k, name)) return v;
  return "";
}

bool Request::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualFoldASCII(h.first, name); });
}

std::string Request::PathValue(const std::string& name) const {
  auto it = pathValues.find(name);
  // A missing name yields "".
  return it == pathValues.end() ? "" : it->second;
}

std::string Request::Query(std::string_view name) const {
  // Parses the whole query each call, so each lookup is linear in its length.
  for (auto& [k, v] : ParseQuery(rawQuery))
    if (k == name) return v;
  return "";
}

bool Request::HasQuery(std::string_view name) const {
  for (auto& [k, v] : ParseQuery(rawQuery))
    if (k == name) return true;
  return false;
}

// Builds the full form on each call, multipart parsing included.
std::string Request::FormValue(std::string_view name) const { return ParseForm(*this).Get(name); }

void Response::SetHeader(std::string name, std::string value) {
  // Removes every header with this name, in any case, so exactly one remains.
  DelHeader(name);
  headers.emplace_back(std::move(name), std::move(value));
}

void Response::AddHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }

void Response::DelHeader(std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return EqualFoldASCII(h.first, name); });
}

void Response::WriteHeader(int code) {
  if (wroteHeader) return;
  wroteHeader = true;
  status = code;
}

// Completes at once without suspending.
awaitable<void> Answered() { co_return; }

awaitable<Result<std::size_t>> Request::ReadBody(char* buf, std::size_t cap) {
  // Streamed routes read from the connection and leave `body` untouched.
  if (bodyReader) co_return co_await bodyReader(buf, cap);
  // Clamping the offset yields 0 rather than an underflow once `body` is used up. With a 10-byte
  // body, offset 7 and cap 5, n is 3.
  std::size_t n = std::min(cap, body.size() - std::min(bodyOffset, body.size()));
  std::copy_n(body.data() + bodyOffset, n, buf);
  bodyOffset += n;
  co_return n;
}

awaitable<bool> Response::Flush() {
  // Without a flusher nothing is sent and the call reports success; Send appends to `body`
  // instead.
  if (!flusher_) co_return true;
  co_return co_await flusher_(*this, {});
}

awaitable<bool> Response::Send(std::string_view data) {
  if (!flusher_) {
    body.append(data);
    co_return true;
  }
  co_return co_await flusher_(*this, data);
}

void SplitTarget(const std::string& target, Request& r) {
  auto q = target.find('?');
  r.rawPath = target.substr(0, q);
  r.rawQuery = q == std::string::npos ? "" : target.substr(q + 1);
  // Absolute-form targets ("http://host/path") carry the path after the authority.
  if (r.rawPath.rfind("http://", 0) == 0 || r.rawPath.rfind("https://", 0) == 0) {
    auto slash = r.rawPath.find('/', r.rawPath.find("//") + 2);
    r.rawPath = slash == std::string::npos ? "/" : r.rawPath.substr(slash);
  }
  // Only `path` is decoded; `rawPath` keeps the bytes as sent.
  r.path = PercentDecode(r.rawPath);
}

// Splits on '&' and skips empty pieces. A piece without '=' gets an empty value, and only the
// first '=' splits, so "a=b=c&&d" gives (a, "b=c") and (d, "").
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // The `<=` lets an empty query run the loop once, and its empty piece is skipped.
  while (start <= q.size()) {
    auto amp = q.find('&', start);
    std::string_view part = q.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!part.empty()) {
      auto eq = part.find('=');
      if (eq == std::string_view::npos) out.emplace_back(PercentDecode(part, true), "");
      else out.emplace_back(PercentDecode(part.substr(0, eq), true), PercentDecode(part.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

}  // namespace web
