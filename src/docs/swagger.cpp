/*
 * Produces the OpenAPI text that is served. ReadSwaggerSpec fetches openapi.yaml from the folder,
 * ServerURL builds an escaped scheme-and-host string, and RewriteServerURL substitutes that string
 * for kDevServerURL in the document.
 */
#include "docs/swagger.hpp"

namespace docs {

Result<std::string> ReadSwaggerSpec(const std::vector<File>& folder) {
  auto f = FindFile(folder, "openapi.yaml");
  if (!f) return Fail("open swagger/openapi.yaml: file does not exist");
  return std::string(*f);
}

std::string ServerURL(std::string_view scheme, std::string_view host) {
  // RFC 3986 authority: unreserved, sub-delims, ":", "[" "]" (IPv6 literals) and
  // percent-escapes that are already well formed.
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto allowed = [](unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:[]").find(static_cast<char>(c)) != std::string_view::npos;
  };
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out(scheme);
  out += "://";
  for (std::size_t i = 0; i < host.size(); ++i) {
    auto c = static_cast<unsigned char>(host[i]);
    // A "%" is kept as is only when two hex digits follow; otherwise it becomes "%25", so "a b\n"
    // gives "a%20b%0A" and "x%zz" gives "x%25zz".
    bool escape = c == '%' && i + 2 < host.size() && isHex(host[i + 1]) && isHex(host[i + 2]);
    if (allowed(c) || escape) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string RewriteServerURL(std::string_view document, std::string_view serverURL) {
  std::string out;
  out.reserve(document.size() + 64);
  std::size_t from = 0;
  // Each search restarts after the last replaced occurrence, so text inserted from serverURL is
  // never searched again, even if it contains kDevServerURL.
  for (auto at = document.find(kDevServerURL); at != std::string_view::npos; at = document.find(kDevServerURL, from)) {
    out.append(document, from, at - from);
    out.append(serverURL);
    from = at + kDevServerURL.size();
  }
  // Copies the tail after the last match, or the whole document when there is no match.
  out.append(document, from);
  return out;
}

}  // namespace docs
