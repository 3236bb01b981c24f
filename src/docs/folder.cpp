/*
 * Looks up files of the built-in documentation folder by exact name and picks a response content
 * type from a file name's extension.
 */
#include "docs/folder.hpp"

namespace docs {

// Scans linearly with exact, case-sensitive comparison; the first entry of that name wins.
std::optional<std::string_view> FindFile(const std::vector<File>& folder, std::string_view name) {
  for (const auto& f : folder)
    if (f.name == name) return f.data;
  return std::nullopt;
}

std::string_view ContentType(std::string_view name) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},       {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},   {".png", "image/png"},
      {".yaml", "application/x-yaml"},             {".json", "application/json"},
  };
  // Matches suffixes case-sensitively, so "spec.JSON" or a name without a listed extension falls
  // through to the octet-stream default.
  for (const auto& k : kinds)
    if (name.ends_with(k.ext)) return k.type;
  return "application/octet-stream";
}

}  // namespace docs
