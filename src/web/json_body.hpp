#pragma once
#include <string_view>

#include "common/json_text.hpp"
#include "common/result.hpp"

namespace web {

// Decodes the first JSON value of a request body; bytes after it are ignored, as a streaming
// decoder would. An empty body is an error ("EOF").
Result<json> DecodeJSONBody(std::string_view body);

// Case-insensitive member lookup that prefers an exact match: the last member whose name
// matches wins, as with a field-tagged decoder. Null when absent.
const json* FindMember(const json& obj, std::string_view name);

}  // namespace web
