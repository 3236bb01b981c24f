/*
 * Converts text to and from percent-encoded form. PercentEncode keeps only ASCII letters, digits
 * and "-_.~", and writes every other byte as "%" plus two uppercase hex digits. PercentDecode
 * reverses that and leaves malformed escapes as literal text.
 */
#include "common/url.hpp"

#include <cctype>

namespace {
// Gives the value of one hex digit of either case, or -1, which PercentDecode reads as not a valid
// escape.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string PercentEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  // Iterating as unsigned char keeps bytes above 127 from being negative in isalnum and in the
  // shifts; byte 0xC3, for example, becomes "%C3".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string PercentDecode(std::string_view s, bool plusAsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape is taken only when two hex digits follow, so "%4" and "%zz" pass through unchanged
    // while "%41" becomes "A".
    if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      out += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
      i += 2;
    } else if (plusAsSpace && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}
