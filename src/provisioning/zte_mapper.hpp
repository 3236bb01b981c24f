#pragma once
#include "provisioning/device_mapper.hpp"

namespace provisioning {

// ZTE ONTs. Callers reach it through GetMapper (device_mapper.hpp).
class ZTEMapper final : public DeviceMapper {
 public:
  std::string ACLGlobalEnablePath() const override;
  json BuildWANParams(WANProvisioningRequest req) const override;
  std::string Vendor() const override;
};

}  // namespace provisioning
