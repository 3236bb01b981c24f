#pragma once
// The one request record of every WAN add, edit and patch.
//
// Flow and handler authors call:
//   ParseWANProvisioningRequest(body)  - an HTTP body or a queued CMS body -> request, or an
//                                        Error whose text says what was wrong (handlers answer
//                                        their own fixed message; the worker appends the text)
//   WANProvisioningRequestFromJSON(v)  - the same from an already parsed value (a CMS body
//                                        whose "serial" the caller reads itself)
//   ToJSON(req) / to_json              - the JSON form: present fields only, declared order
//   ProvisioningLogFields(req)         - the request's part of a WAN provisioning log entry
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.hpp"
#include "common/result.hpp"

namespace provisioning {

// Every optional field tells "absent" from "present but empty/false/zero": the parameter
// sets send a present empty value and skip an absent one.
struct WANProvisioningRequest {
  std::string DeviceID;  // set by the caller, never read from or written to JSON
  std::optional<std::string> Name;
  std::optional<std::string> Username;
  std::optional<std::string> Password;
  std::optional<std::int64_t> VLANID;
  std::optional<bool> VLANEnable;
  std::optional<bool> NATEnabled;
  std::optional<bool> Enable;
  std::optional<std::string> ServiceList;
  std::optional<std::string> ConnectionType;
  std::optional<std::string> AddressingType;
  std::optional<std::vector<std::string>> LANInterface;
  std::optional<std::string> IPMode;
  std::optional<std::string> Priority;
  std::optional<std::int64_t> MTU;
  std::optional<std::string> SSIDBinding2G;
  std::optional<std::string> SSIDBinding5G;
  std::optional<std::string> WANIPMode;
  bool IsEdit = false;  // set by the flows; switches the creation defaults off

  bool operator==(const WANProvisioningRequest&) const = default;
};

// Reads the first JSON value of `body` (anything after it is not read). Keys match the
// field names without regard to ASCII case; unknown keys are ignored; null leaves a field
// absent; a top-level null is the empty request. Malformed JSON, an empty body, a top-level
// value that is not an object, or a value of the wrong kind for a field is an error.
Result<WANProvisioningRequest> ParseWANProvisioningRequest(std::string_view body);
Result<WANProvisioningRequest> WANProvisioningRequestFromJSON(const ordered_json& value);

// Present fields only, in declared order; lan_interface only when it has entries.
ordered_json ToJSON(const WANProvisioningRequest& req);
void to_json(ordered_json& j, const WANProvisioningRequest& req);

// The request's share of a provisioning log entry: absent fields become "", the VLAN id is
// written in decimal, LAN interfaces are joined with "," exactly as received.
struct WANLogFields {
  std::string Username;
  std::string VLANID;
  std::string ServiceList;
  std::string LANInterface;
};
WANLogFields ProvisioningLogFields(const WANProvisioningRequest& req);

}  // namespace provisioning
