#pragma once
// The OpenAPI document as the service hands it out: read once from the built-in folder,
// then, per request, with the development server URL replaced by the address that the
// reader used to reach the service.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "docs/folder.hpp"

namespace docs {

// The one server URL the document names; it occurs nowhere else in it.
inline constexpr std::string_view kDevServerURL = "http://localhost:8080";

// The document's text, or the reason it cannot be read.
Result<std::string> ReadSwaggerSpec(const std::vector<File>& folder = Folder());

// scheme "://" host, with every byte of `host` that may not stand in a URL authority
// percent-encoded, so a forged Host or X-Forwarded-Host can never add YAML structure to the
// document (a line, a comment, a quote), only a strange host name.
std::string ServerURL(std::string_view scheme, std::string_view host);

// Every occurrence of kDevServerURL in `document` replaced by `serverURL`; nothing else changes.
std::string RewriteServerURL(std::string_view document, std::string_view serverURL);

}  // namespace docs
