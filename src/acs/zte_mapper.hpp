#pragma once
#include "acs/device_mapper.hpp"

namespace acs {

// ZTE ONTs. Callers reach it through GetMapper (device_mapper.hpp).
class ZTEMapper final : public DeviceMapper {
 public:
  std::string ACLGlobalEnablePath() const override;
  json BuildWANParams(WANProvisioningRequest req) const override;
  std::string Vendor() const override;
};

}  // namespace acs
