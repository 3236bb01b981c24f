/*
 * Decodes a JSON request body and looks up object members by name without regard to case.
 */
#include "web/json_body.hpp"

#include <cctype>
#include <sstream>

#include "common/ascii.hpp"

namespace web {

Result<json> DecodeJSONBody(std::string_view body) {
  std::size_t i = 0;
  while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
  // A whitespace-only body counts as empty and fails before the parser runs.
  if (i == body.size()) return Fail("EOF");
  try {
    std::istringstream in{std::string(body)};
    json v;
    in >> v;
    return v;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

const json* FindMember(const json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(name);
  if (exact != obj.end()) return &*exact;
  const json* found = nullptr;
  // The loop does not stop at a match, so the last case-insensitive match wins.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFoldASCII(it.key(), name)) found = &*it;
  }
  return found;
}

}  // namespace web
