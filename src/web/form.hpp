#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/request.hpp"

namespace web {

// The form values of one request, every occurrence kept, in this order: the URL-encoded body
// (POST, PUT and PATCH only), then the query string, then the fields of a multipart body.
// File parts of a multipart body are not values and are left out.
struct FormValues {
  std::vector<std::pair<std::string, std::string>> entries;

  // The first value of the field, "" when it does not occur.
  std::string Get(std::string_view name) const;
  // Every value of the field in order, empty ones included.
  std::vector<std::string> All(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// Never fails: a body that is not a well-formed form contributes what could be read of it.
FormValues ParseForm(const Request& req);

// The fields of a multipart/form-data body with the given boundary, files left out.
std::vector<std::pair<std::string, std::string>> ParseMultipartFields(std::string_view body, std::string_view boundary);

}  // namespace web
