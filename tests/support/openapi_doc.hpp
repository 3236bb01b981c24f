#pragma once
#include <string>

#include "common/json_text.hpp"

namespace testsupport {

// An OpenAPI document in YAML as a JSON tree (members in document order), read by the npm
// parser that also validates it (@apidevtools/swagger-parser, its $refs left in place).
// Throws when node or the parser fails.
ordered_json ParseOpenAPI(const std::string& yaml);

}  // namespace testsupport
