/*
 * Resolves a dotted TR-069 path through nested objects one segment at a time. The leaf's text is
 * then its _value member, or the leaf itself when it is not an object.
 */
#include "views/parameter_value.hpp"

namespace views {

std::string GetParameterValue(const json& doc, std::string_view path) {
  const json* node = &doc;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    std::string_view seg = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!node->is_object()) return "";
    auto it = node->find(seg);
    if (it == node->end()) return "";
    node = &*it;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // An object leaf without _value reads as "", for example an unfetched parameter node.
  if (node->is_object()) {
    auto v = node->find("_value");
    if (v == node->end()) return "";
    return ValueText(*v);
  }
  return ValueText(*node);
}

}  // namespace views
