#pragma once
// Read-back verification of a sent parameter list.
//
// Edit/patch-flow authors call, after the refresh, the pause and dropping the cache entry:
//   if the sent list is empty: no rows, kVerificationUnverified, and no device read;
//   else GetDevice; on error log "verifyAppliedParams: failed to GetDevice" and use
//   Verification{} (UNVERIFIED); on success acs::verifyAppliedParams(sent, doc).
//   (Qualify the call inside a Client member of the same name.)
// Then MaskVerifiedPassword(rows) before the rows reach a reply.
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.hpp"

namespace provisioning {

inline constexpr std::string_view kVerificationMatch = "MATCH";
inline constexpr std::string_view kVerificationPartial = "PARTIAL";
inline constexpr std::string_view kVerificationMismatch = "MISMATCH";
inline constexpr std::string_view kVerificationUnverified = "UNVERIFIED";

struct VerifiedParam {
  std::string Path;
  json Sent;    // the sent value with its JSON kind, or "***MASKED***"
  json Actual;  // the text read back (untrimmed; "" when missing), or "***MASKED***"
  bool Match = false;

  bool operator==(const VerifiedParam&) const = default;
};
void to_json(ordered_json& j, const VerifiedParam& p);

struct Verification {
  std::vector<VerifiedParam> Rows;
  std::string Status{kVerificationUnverified};
};

// Compares every sent triple with `doc`. Password rows (path contains "password" in any
// case) are masked and count as matched without looking at the device.
Verification verifyAppliedParams(const json& sent, const json& doc);

// MATCH when every row matched, PARTIAL when some did, MISMATCH when none did, UNVERIFIED
// when there are no rows.
std::string VerificationStatusOf(const std::vector<VerifiedParam>& rows);

// Devices report booleans as 0/1, yes/no or true/false in any case, and pad or recase
// strings: map them to one comparable form.
std::string normalizeTR069Value(std::string_view v);

// Masks Sent and Actual of every row whose path contains "password" in any case.
std::vector<VerifiedParam> MaskVerifiedPassword(std::vector<VerifiedParam> rows);

}  // namespace provisioning
