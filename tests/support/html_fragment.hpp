#pragma once
#include <map>
#include <string>

namespace testsupport {

// One HTML element as a browser reads it: attribute values and text with character references
// decoded. Only the shape the service's fragments have is accepted (one element holding text
// alone); anything else, an injected tag or attribute included, throws std::runtime_error.
struct HTMLElement {
  std::string tag;
  std::map<std::string, std::string> attrs;
  std::string text;
  bool Has(const std::string& name) const { return attrs.contains(name); }
  std::string Attr(const std::string& name) const;  // "" when absent
};

HTMLElement ParseHTMLElement(const std::string& html);

}  // namespace testsupport
