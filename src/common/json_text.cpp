#include "common/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// nlohmann writes U+2028/U+2029 raw and never escapes markup characters; patch the text
// afterwards. Safe because those bytes can only appear inside strings in valid JSON text.
std::string escapeMarkup(std::string s) {
  // Most texts hold none of them: hand those back as they are.
  if (s.find_first_of("<>&\xE2") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      // 0xE2 leads many three-byte characters. Only E2 80 A8 and E2 80 A9 are rewritten; any other
      // sequence, or an E2 too near the end to hold two more bytes, is copied unchanged.
      case 0xE2:
        if (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
          break;
        }
        out += s[i];
        break;
      default: out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string JSONText(const json& v) {
  // Indent -1 gives compact output, and ensure_ascii false leaves non-ASCII bytes raw, which is
  // why U+2028 and U+2029 arrive here unescaped.
  return escapeMarkup(v.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string JSONText(const ordered_json& v) {
  return escapeMarkup(v.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

std::string NumberText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // Zero is handled before to_chars, so its exponent is never parsed, and a negative zero keeps
  // its sign.
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // e.g. "-2.5e+06", "1e-05"
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto epos = sci.find('e');
  int exp = std::atoi(sci.c_str() + epos + 1);
  std::string digits;
  for (std::size_t i = 0; i < epos; ++i)
    if (sci[i] != '.') digits += sci[i];
  std::string out = neg ? "-" : "";
  // Exponent form: 2.5e6 gives sci "2.5e+06", digits "25" and exp 6, so the result is "2.5e+06".
  // 1e-5 gives "1e-05", with the exponent padded to two digits.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  // Fixed form: 0.00012 (exp -4) becomes "0." + "000" + "12". 3600 ("3.6e+03") pads "36" with two
  // zeros. 123.45 splits "12345" after three digits.
  if (exp < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<int>(digits.size()) <= exp + 1) {
    out += digits + std::string(static_cast<std::size_t>(exp + 1 - static_cast<int>(digits.size())), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exp + 1)) + "." + digits.substr(static_cast<std::size_t>(exp + 1));
  }
  return out;
}

std::string ValueText(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return v.get_ref<const std::string&>();
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::null: return "<nil>";
    // Integers go through double so they take the same forms as floats; 1000000 becomes "1e+06".
    case json::value_t::number_integer: return NumberText(static_cast<double>(v.get<std::int64_t>()));
    case json::value_t::number_unsigned: return NumberText(static_cast<double>(v.get<std::uint64_t>()));
    case json::value_t::number_float: return NumberText(v.get<double>());
    default: return v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}
