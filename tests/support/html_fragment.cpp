/*
 * Parses a fragment holding exactly one HTML element with text content. The element is a tag name,
 * quoted attributes, text and the matching end tag, with only whitespace allowed around it.
 * Attribute names are lowercased and duplicates rejected. Attribute values and text pass through a
 * decoder for five named references and numeric ones. Any other shape throws std::runtime_error
 * naming the reason and quoting the whole input.
 */
#include "html_fragment.hpp"

#include <cctype>
#include <stdexcept>

namespace testsupport {
namespace {

// The five ASCII whitespace characters HTML recognises.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Picks one to four bytes by range. For example, 0xE9 is below 0x800 and becomes 0xC3 0xA9.
void appendUTF8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Character references as HTML decodes them; an "&" that starts none stays itself.
std::string decode(const std::string& s) {
  static const std::map<std::string, std::string> named = {
      {"amp;", "&"}, {"lt;", "<"}, {"gt;", ">"}, {"quot;", "\""}, {"apos;", "'"}};
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    auto semi = s.find(';', i);
    // ref keeps the semicolon. For "&lt;", semi - i is 3, so substr(1, 3) gives "lt;", which
    // matches the map keys.
    std::string ref = semi == std::string::npos ? "" : s.substr(i + 1, semi - i);
    if (auto it = named.find(ref); it != named.end()) {
      out += it->second;
      i = semi;
    } else if (ref.size() > 2 && ref[0] == '#') {
      bool hex = ref[1] == 'x' || ref[1] == 'X';
      appendUTF8(out, std::stoul(ref.substr(hex ? 2 : 1, ref.size() - (hex ? 3 : 2)), nullptr, hex ? 16 : 10));
      i = semi;
    } else {
      // No reference matched, so the '&' is kept and scanning resumes on the next character.
      out += '&';
    }
  }
  return out;
}

}  // namespace

std::string HTMLElement::Attr(const std::string& name) const {
  auto it = attrs.find(name);
  return it == attrs.end() ? "" : it->second;
}

HTMLElement ParseHTMLElement(const std::string& html) {
  // fail always throws, so no caller step runs after a failed check.
  auto fail = [&](const std::string& why) { throw std::runtime_error(why + " in: " + html); };
  std::size_t i = 0;
  auto skip = [&] {
    while (i < html.size() && space(html[i])) ++i;
  };
  skip();
  if (i >= html.size() || html[i] != '<') fail("no element");
  ++i;
  HTMLElement el;
  while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i]))) el.tag += html[i++];
  if (el.tag.empty()) fail("no tag name");
  while (true) {
    skip();
    if (i >= html.size()) fail("unterminated start tag");
    if (html[i] == '>') {
      ++i;
      break;
    }
    std::string name;
    // An attribute with no '=' is kept with an empty value.
    while (i < html.size() && !space(html[i]) && html[i] != '=' && html[i] != '>') {
      if (html[i] == '"' || html[i] == '\'' || html[i] == '<' || html[i] == '/') fail("bad attribute name");
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++])));
    }
    skip();
    std::string value;
    if (i < html.size() && html[i] == '=') {
      ++i;
      skip();
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        char q = html[i++];
        auto end = html.find(q, i);
        if (end == std::string::npos) fail("unterminated attribute value");
        value = decode(html.substr(i, end - i));
        i = end + 1;
        // The closing quote must be followed by whitespace or '>', so a="1"b="2" is rejected.
        if (i < html.size() && !space(html[i]) && html[i] != '>') fail("attributes run together");
      } else {
        fail("unquoted attribute value");
      }
    }
    // Names are already lowercased here, so ID and id count as duplicates.
    if (!el.attrs.emplace(name, value).second) fail("duplicate attribute " + name);
  }
  std::string close = "</" + el.tag + ">";
  // Uses the first end tag after the start tag; its case must match the tag as written.
  auto end = html.find(close, i);
  if (end == std::string::npos) fail("no end tag");
  std::string content = html.substr(i, end - i);
  // Any '<' in the content, whether nested or injected markup, is rejected.
  if (content.find('<') != std::string::npos) fail("markup inside the element");
  el.text = decode(content);
  i = end + close.size();
  skip();
  // Only whitespace may follow the end tag.
  if (i != html.size()) fail("content after the element");
  return el;
}

}  // namespace testsupport
