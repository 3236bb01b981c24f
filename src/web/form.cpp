/*
 * Collects form values from a request's URL-encoded body, query string and multipart body, and
 * parses Content-Type style header values. ParseForm chooses parsers by the media type from
 * MediaType and gets the multipart boundary from HeaderParam. ParseMultipart walks the body
 * between delimiter lines and reuses HeaderParam and MediaType on each part's Content-Disposition.
 * Form keeps every pair in order with duplicates, and names match case-sensitively.
 */
#include "web/form.hpp"

#include <algorithm>
#include <cctype>

namespace web {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Also strips a trailing '\r', so lines cut at '\n' from CRLF bodies come out clean.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The end of the line that starts at `pos` (the index of its "\n"), npos when there is none.
std::size_t lineEnd(std::string_view s, std::size_t pos) { return s.find('\n', pos); }

}  // namespace

// Linear scan in which the first pair with the name wins; later duplicates are reachable only
// through All.
std::string Form::Get(std::string_view name) const {
  for (const auto& [k, v] : values)
    if (k == name) return v;
  return "";
}

bool Form::Has(std::string_view name) const {
  return std::any_of(values.begin(), values.end(), [&](const auto& kv) { return kv.first == name; });
}

std::vector<std::string> Form::All(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : values)
    if (k == name) out.push_back(v);
  return out;
}

std::string MediaType(std::string_view contentType) {
  // When there is no ';', npos makes substr take the whole value.
  auto semi = contentType.find(';');
  return lower(trim(contentType.substr(0, semi)));
}

// Scans the parameters after each ';', so the media type before the first one is skipped. A
// parameter without '=' ends the scan with "", even if the wanted name comes later. For example,
// with boundary="a\"b" the result is a"b.
std::string HeaderParam(std::string_view value, std::string_view name) {
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    std::size_t start = pos + 1;
    std::size_t eq = value.find('=', start);
    if (eq == std::string_view::npos) return "";
    std::string key = lower(trim(value.substr(start, eq - start)));
    std::size_t i = eq + 1;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::string v;
    if (i < value.size() && value[i] == '"') {
      // Inside quotes, a backslash takes the next character literally; an unclosed quote takes the
      // rest of the value.
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        v += value[i];
      }
      pos = value.find(';', i);
    } else {
      pos = value.find(';', i);
      v = std::string(trim(value.substr(i, pos == std::string_view::npos ? std::string_view::npos : pos - i)));
    }
    // The first parameter whose lower-cased key matches is returned.
    if (key == lower(name)) return v;
  }
  return "";
}

// The delimiter "--boundary" must open the body or start a line. Lines may end in LF or CRLF.
std::vector<std::pair<std::string, std::string>> ParseMultipart(std::string_view body, std::string_view boundary) {
  std::vector<std::pair<std::string, std::string>> out;
  if (boundary.empty()) return out;
  const std::string delim = "--" + std::string(boundary);
  const std::string nextDelim = "\n" + delim;
  // The first delimiter opens the body or follows a preamble line.
  std::size_t pos = body.starts_with(delim) ? 0 : body.find(nextDelim);
  if (pos == std::string_view::npos) return out;
  // Steps past the '\n' so pos sits on the delimiter itself.
  if (pos != 0) ++pos;
  while (true) {
    std::size_t after = pos + delim.size();
    // "--" directly after a delimiter marks the closing delimiter.
    if (body.substr(after, 2) == "--") break;  // closing delimiter
    // The rest of the delimiter line is skipped.
    std::size_t eol = lineEnd(body, after);
    if (eol == std::string_view::npos) break;
    // Part headers, up to an empty line.
    std::string disposition;
    std::size_t line = eol + 1;
    bool headersDone = false;
    while (line < body.size()) {
      std::size_t e = lineEnd(body, line);
      if (e == std::string_view::npos) break;
      std::string_view h = trim(body.substr(line, e - line));
      line = e + 1;
      if (h.empty()) {
        headersDone = true;
        break;
      }
      auto colon = h.find(':');
      // Only Content-Disposition is kept; if it repeats, the last one wins.
      if (colon != std::string_view::npos && lower(trim(h.substr(0, colon))) == "content-disposition")
        disposition = std::string(trim(h.substr(colon + 1)));
    }
    // A part whose headers never reach a blank line ends parsing, and that part is dropped.
    if (!headersDone) break;
    std::size_t end = body.find(nextDelim, line);
    if (end == std::string_view::npos) break;  // cut off: the part is not whole
    // A '\r' before the "\n--boundary" belongs to the line break: "v\r\n--b" gives content "v".
    std::size_t contentEnd = end > line && body[end - 1] == '\r' ? end - 1 : end;
    if (contentEnd < line) contentEnd = line;
    std::string name = HeaderParam(disposition, "name");
    // Any non-empty filename marks a file part. File parts, unnamed parts and non-form-data parts
    // are skipped.
    bool isFile = !HeaderParam(disposition, "filename").empty();
    if (MediaType(disposition) == "form-data" && !name.empty() && !isFile)
      out.emplace_back(std::move(name), std::string(body.substr(line, contentEnd - line)));
    // Resumes on the delimiter just after the newline that ended this part.
    pos = end + 1;
  }
  return out;
}

Form ParseForm(const Request& req) {
  Form f;
  // Only the body fields need POST, PUT or PATCH; multipart fields are read whatever the method
  // is.
  const std::string type = MediaType(req.Header("Content-Type"));
  if ((req.method == "POST" || req.method == "PUT" || req.method == "PATCH") &&
      type == "application/x-www-form-urlencoded")
    f.values = ParseQuery(req.body);
  for (auto& kv : ParseQuery(req.rawQuery)) f.values.push_back(std::move(kv));
  if (type == "multipart/form-data")
    for (auto& kv : ParseMultipart(req.body, HeaderParam(req.Header("Content-Type"), "boundary")))
      f.values.push_back(std::move(kv));
  return f;
}

}  // namespace web
