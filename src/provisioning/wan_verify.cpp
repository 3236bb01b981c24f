/*
 * Compares the parameter list sent to a device with a freshly read device document and grades the
 * outcome. verifyAppliedParams looks up each sent path, normalises both sides through
 * normalizeTR069Value and records a VerifiedParam row. VerificationStatusOf folds the rows into
 * one status, and MaskVerifiedPassword hides password rows before they reach a reply.
 */
#include "views/parameter_value.hpp"
#include "provisioning/wan_verify.hpp"

#include "acs/client.hpp"
#include "provisioning/wan_params.hpp"

namespace provisioning {
namespace {

// ASCII letters only; other bytes pass through unchanged.
std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  auto first = s.find_first_not_of(space);
  // All-whitespace or empty input yields an empty view.
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(space);
  return s.substr(first, last - first + 1);
}

bool isPasswordPath(std::string_view path) { return lowerASCII(path).find("password") != std::string::npos; }

// Integers in plain decimal (10000000, not 1e+07): the value as it was put on the wire.
std::string sentText(const json& v) {
  // Example: an integer 10000000 gives "10000000". Floats, strings and booleans go through
  // ValueText.
  if (v.is_number_integer()) return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>())
                                                            : std::to_string(v.get<std::int64_t>());
  return ValueText(v);
}

}  // namespace

void to_json(ordered_json& j, const VerifiedParam& p) {
  j = ordered_json::object();
  j["path"] = p.Path;
  j["sent"] = ordered_json(p.Sent);
  j["actual"] = ordered_json(p.Actual);
  j["match"] = p.Match;
}

// The boolean words are tested before trimming, so "TRUE" gives "true" and "No" gives "false",
// while " PPPoE " only trims to "pppoe".
std::string normalizeTR069Value(std::string_view v) {
  std::string lower = lowerASCII(v);
  if (lower == "0" || lower == "no" || lower == "false") return "false";
  if (lower == "1" || lower == "yes" || lower == "true") return "true";
  return std::string(trimSpace(lower));
}

// Example: three rows with two matched give PARTIAL.
std::string VerificationStatusOf(const std::vector<VerifiedParam>& rows) {
  if (rows.empty()) return std::string(kVerificationUnverified);
  std::size_t matched = 0;
  for (const auto& r : rows) matched += r.Match ? 1 : 0;
  if (matched == rows.size()) return std::string(kVerificationMatch);
  if (matched > 0) return std::string(kVerificationPartial);
  return std::string(kVerificationMismatch);
}

Verification verifyAppliedParams(const json& sent, const json& doc) {
  Verification out;
  if (!sent.is_array()) return out;
  for (const auto& triple : sent) {
    // Only well-formed triples can be compared; the flows build nothing else.
    if (!triple.is_array() || triple.size() < 2 || !triple[0].is_string()) continue;
    const auto& path = triple[0].get_ref<const std::string&>();
    if (isPasswordPath(path)) {
      // Password rows are marked matched without reading the device, so they never lower the
      // status.
      out.Rows.push_back({path, std::string(kMasked), std::string(kMasked), true});
      continue;
    }
    std::string actual = views::GetParameterValue(doc, path);
    // The device text is trimmed only for the comparison; the row keeps the untrimmed text as
    // Actual.
    bool match = normalizeTR069Value(sentText(triple[1])) == normalizeTR069Value(trimSpace(actual));
    out.Rows.push_back({path, triple[1], std::move(actual), match});
  }
  out.Status = VerificationStatusOf(out.Rows);
  return out;
}

std::vector<VerifiedParam> MaskVerifiedPassword(std::vector<VerifiedParam> rows) {
  for (auto& r : rows) {
    if (isPasswordPath(r.Path)) {
      r.Sent = std::string(kMasked);
      r.Actual = std::string(kMasked);
    }
  }
  return rows;
}

}  // namespace provisioning
