#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/request.hpp"

namespace web {

// The form values of one request, in the order a lookup tries them: the fields of a
// URL-encoded body (POST, PUT and PATCH only), then the query string, then the fields of a
// multipart/form-data body (file parts left out). Parsing never fails: what cannot be read
// is left out.
struct Form {
  std::vector<std::pair<std::string, std::string>> values;

  // The first value of `name`; "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string> All(std::string_view name) const;
};

Form ParseForm(const Request& req);

// The media type of a Content-Type value, lower-cased, parameters and spaces dropped.
std::string MediaType(std::string_view contentType);
// One parameter of a Content-Type or Content-Disposition value (name matched without case,
// quotes and backslash escapes removed); "" when absent.
std::string HeaderParam(std::string_view value, std::string_view name);

// The fields of a multipart/form-data body with the given boundary, file parts left out.
std::vector<std::pair<std::string, std::string>> ParseMultipart(std::string_view body, std::string_view boundary);

}  // namespace web
