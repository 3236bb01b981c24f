#pragma once
#include <string>
#include <string_view>

#include "common/json_text.hpp"
#include "web/request.hpp"

namespace web {

// JSON reply: Content-Type application/json, the status, the value and a line feed.
void writeJSON(Response& w, int status, const json& value);
void writeJSON(Response& w, int status, const ordered_json& value);
// {"error": message} with the status.
void writeError(Response& w, int status, std::string_view message);
// Plain-text error reply: text/plain, nosniff, the message and a line feed.
void PlainError(Response& w, std::string_view message, int status);
// HTML fragment reply (always 200 unless told otherwise).
void writeHTML(Response& w, int status, std::string_view html);
// Escapes &, <, >, ", ' for HTML text and attribute values.
std::string EscapeHTML(std::string_view s);

}  // namespace web
