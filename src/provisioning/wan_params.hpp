#pragma once
// WAN parameter lists: the rows the mappers share, and the list that a flow sends.
//
// Flow authors call:
//   ApplyAddDefaults(req)                      - creation defaults before an add (enable and
//                                                NAT on, "IP_Routed", IsEdit false)
//   ForEdit(req)                               - IsEdit true: no creation defaults at all
//   BuildConnectionParams(mapper, path, req)   - the parameter list to send: the maker's
//                                                relative list under the connection path,
//                                                plus whether it sets ConnectionType IP_Routed
//   MaskPassword(params)                       - the copy of a sent list fit for replies and logs
#include <optional>
#include <string>
#include <string_view>

#include "provisioning/device_mapper.hpp"
#include "provisioning/wan_request.hpp"
#include "common/json_text.hpp"

namespace provisioning {

inline constexpr std::string_view kMasked = "***MASKED***";

// One [name, value, xsd type] triple; the value keeps its JSON kind.
json ParamTriple(std::string name, json value, std::string_view xsdType);

// FiberHome's X_FH_IPMode codes: "IPv4" -> "1", "IPv6" -> "2", the dual-stack spellings
// -> "3"; anything else (already a code, another case) is passed on unchanged.
std::string ConvertFiberHomeIPMode(const std::string& ipMode);

// "LANn" (n 1..4) and "SSIDn" (n 1..8) as LANDevice interface paths; nullopt drops the entry.
// FiberHome wants the whole rest to be the number ("LAN1x" is dropped); ZTE scans a number
// after the prefix and ignores what follows it ("LAN1x" is port 1).
std::optional<std::string> fiberhomeLanInterfacePath(std::string_view entry);
std::optional<std::string> zteLanInterfacePath(std::string_view entry);

// The rows every maker's list opens with, in this order: Name, Enable, Username, Password,
// NATEnabled (each only when the request has it).
void AppendCommonWANRows(json& out, const WANProvisioningRequest& req);

WANProvisioningRequest ApplyAddDefaults(WANProvisioningRequest req);
WANProvisioningRequest ForEdit(WANProvisioningRequest req);

struct ConnectionParams {
  json Params = json::array();  // full paths: connection path + "." + relative name
  bool SetsIPRouted = false;    // a "ConnectionType" triple with the string "IP_Routed"
};
ConnectionParams BuildConnectionParams(const DeviceMapper& mapper, std::string_view connectionPath,
                                       const WANProvisioningRequest& req);

// Copies the list; a triple whose path ends in "Password" (that exact case) gets the value
// "***MASKED***". The list given is left as it is, since it is what the ACS receives.
json MaskPassword(const json& params);

}  // namespace provisioning
