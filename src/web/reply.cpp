#include "web/reply.hpp"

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

void writeError(Response& w, int status, std::string_view message) {
  writeJSON(w, status, json{{"error", std::string(message)}});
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
