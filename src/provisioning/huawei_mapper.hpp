#pragma once
#include "provisioning/device_mapper.hpp"

namespace provisioning {

// Huawei ONTs. Callers reach it through GetMapper (device_mapper.hpp).
class HuaweiMapper final : public DeviceMapper {
 public:
  std::string ACLGlobalEnablePath() const override;
  json BuildWANParams(WANProvisioningRequest req) const override;
  std::string Vendor() const override;
};

}  // namespace provisioning
