#include "web/reply.hpp"

#include <algorithm>

namespace web {

void writeJSON(Response& w, int status, const json& value) {
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(JSONText(value));
  w.Write("\n");
}

void writeJSON(Response& w, int status, const ordered_json& value) {
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(JSONText(value));
  w.Write("\n");
}

namespace {

// Printable ASCII that JSON text carries as it is: no quote, backslash or markup character,
// which the encoder would escape.
bool plainJSONText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  });
}

}  // namespace

void writeError(Response& w, int status, std::string_view message) {
  if (!plainJSONText(message)) {
    writeJSON(w, status, json{{"error", std::string(message)}});
    return;
  }
  // The usual case (fixed messages such as the 401s) without building and encoding a tree.
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(status);
  w.body.reserve(w.body.size() + message.size() + 14);
  w.Write("{\"error\":\"");
  w.Write(message);
  w.Write("\"}\n");
}

void PlainError(Response& w, std::string_view message, int status) {
  w.DelHeader("Content-Length");
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(message);
  w.Write("\n");
}

void writeHTML(Response& w, int status, std::string_view html) {
  w.SetHeader("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(status);
  w.Write(html);
}

std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace web
