#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.hpp"

namespace services_test {

// A device document shaped as GenieACS stores one: object nodes carry _object, leaves carry
// _object and _value. Only the parameters a test names are present.
inline json Doc(std::vector<std::pair<std::string, json>> params) {
  json doc = json::object();
  for (auto& [path, value] : params) {
    json* node = &doc;
    std::size_t start = 0;
    while (true) {
      std::size_t dot = path.find('.', start);
      std::string seg = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      if (dot == std::string::npos) {
        (*node)[seg] = json{{"_object", false}, {"_writable", true}, {"_value", std::move(value)}};
        break;
      }
      json& child = (*node)[seg];
      if (child.is_null()) child = json{{"_object", true}, {"_writable", true}};
      node = &child;
      start = dot + 1;
    }
  }
  return doc;
}

}  // namespace services_test
