#include "web/form.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace web {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A media type header split into its lower-cased type and its parameters (names lower-cased,
// quoted values unquoted).
struct MediaType {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> Param(std::string_view name) const {
    for (const auto& [k, v] : params)
      if (k == name) return v;
    return std::nullopt;
  }
};

MediaType parseMediaType(std::string_view header) {
  MediaType mt;
  auto semi = header.find(';');
  mt.type = lower(trim(header.substr(0, semi)));
  while (semi != std::string_view::npos) {
    header = header.substr(semi + 1);
    auto eq = header.find('=');
    if (eq == std::string_view::npos) break;
    std::string name = lower(trim(header.substr(0, eq)));
    std::string_view rest = trim(header.substr(eq + 1));
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      rest = rest.substr(std::min(i + 1, rest.size()));
      semi = rest.find(';');
      header = rest;
    } else {
      semi = rest.find(';');
      value = std::string(trim(rest.substr(0, semi)));
      header = rest;
    }
    mt.params.emplace_back(std::move(name), std::move(value));
  }
  return mt;
}

bool carriesForm(const Request& req) { return req.method == "POST" || req.method == "PUT" || req.method == "PATCH"; }

}  // namespace

std::string FormValues::Get(std::string_view name) const {
  for (const auto& [k, v] : entries)
    if (k == name) return v;
  return "";
}

std::vector<std::string> FormValues::All(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries)
    if (k == name) out.push_back(v);
  return out;
}

bool FormValues::Has(std::string_view name) const {
  return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
}

std::vector<std::pair<std::string, std::string>> ParseMultipartFields(std::string_view body, std::string_view boundary) {
  std::vector<std::pair<std::string, std::string>> out;
  if (boundary.empty()) return out;
  const std::string delim = "--" + std::string(boundary);
  auto pos = body.find(delim);
  while (pos != std::string_view::npos) {
    std::size_t start = pos + delim.size();
    if (body.substr(start, 2) == "--") break;  // closing delimiter
    auto lineEnd = body.find("\r\n", start);
    if (lineEnd == std::string_view::npos) break;
    std::size_t partStart = lineEnd + 2;
    auto next = body.find("\r\n" + delim, partStart);
    if (next == std::string_view::npos) break;  // unterminated part: nothing trustworthy after it
    std::string_view part = body.substr(partStart, next - partStart);
    auto headEnd = part.find("\r\n\r\n");
    std::string_view head = headEnd == std::string_view::npos ? part : part.substr(0, headEnd);
    std::string_view content = headEnd == std::string_view::npos ? std::string_view{} : part.substr(headEnd + 4);
    std::optional<std::string> name;
    bool isFile = false;
    std::size_t lineStart = 0;
    while (lineStart <= head.size()) {
      auto e = head.find("\r\n", lineStart);
      std::string_view line = head.substr(lineStart, e == std::string_view::npos ? std::string_view::npos : e - lineStart);
      auto colon = line.find(':');
      if (colon != std::string_view::npos && lower(trim(line.substr(0, colon))) == "content-disposition") {
        MediaType cd = parseMediaType(line.substr(colon + 1));
        if (cd.type == "form-data") {
          name = cd.Param("name");
          isFile = cd.Param("filename").has_value();
        }
      }
      if (e == std::string_view::npos) break;
      lineStart = e + 2;
    }
    if (name && !name->empty() && !isFile) out.emplace_back(std::move(*name), std::string(content));
    pos = next + 2;
  }
  return out;
}

FormValues ParseForm(const Request& req) {
  FormValues form;
  MediaType ct = parseMediaType(req.Header("Content-Type"));
  if (carriesForm(req) && ct.type == "application/x-www-form-urlencoded") form.entries = ParseQuery(req.body);
  for (auto& kv : ParseQuery(req.rawQuery)) form.entries.push_back(std::move(kv));
  if (carriesForm(req) && ct.type == "multipart/form-data") {
    for (auto& kv : ParseMultipartFields(req.body, ct.Param("boundary").value_or(""))) form.entries.push_back(std::move(kv));
  }
  return form;
}

}  // namespace web
