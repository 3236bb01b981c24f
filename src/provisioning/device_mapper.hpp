#pragma once
// One maker's TR-069 names for the WAN flows and the ACL switch.
//
// Flow authors call:
//   GetMapper(deviceId)            - the maker's mapper, chosen from the device id alone
//   mapper.WANRootPath()           - "...WANConnectionDevice." (with the trailing dot)
//   mapper.WANPath(wan, ppp)       - the connection path (no trailing dot)
//   mapper.BuildWANParams(req)     - the relative parameter list (see wan_params.hpp for
//                                    turning it into the list that is sent)
//   mapper.Vendor()                - "FiberHome", "Huawei" or "ZTE"
//   mapper.ACLGlobalEnablePath()   - the parameter that switches the ACL feature
#include <cstdint>
#include <string>
#include <string_view>

#include "provisioning/wan_request.hpp"
#include "common/json_text.hpp"

namespace provisioning {

// Stateless: one shared instance per maker serves every task at once.
class DeviceMapper {
 public:
  virtual ~DeviceMapper() = default;

  virtual std::string ACLGlobalEnablePath() const = 0;
  // A relative parameter list: a json array of [name, value, xsd type] triples whose names
  // are relative to the connection path. Pure; never fails; may be empty.
  virtual json BuildWANParams(WANProvisioningRequest req) const = 0;
  virtual std::string Vendor() const = 0;
  // Always a WANPPPConnection instance, whatever kind of connection the indices denote;
  // the indices are formatted as given, without any range test.
  virtual std::string WANPath(std::int64_t wan, std::int64_t ppp) const;
  virtual std::string WANRootPath() const;
};

// Never fails: ids without a Huawei or ZTE mark get the FiberHome mapper.
const DeviceMapper& GetMapper(std::string_view deviceId);

}  // namespace provisioning
