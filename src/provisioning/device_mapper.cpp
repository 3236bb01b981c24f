#include "provisioning/device_mapper.hpp"

#include <algorithm>

#include "provisioning/fiberhome_mapper.hpp"
#include "provisioning/huawei_mapper.hpp"
#include "provisioning/zte_mapper.hpp"

namespace provisioning {

std::string DeviceMapper::WANRootPath() const { return "InternetGatewayDevice.WANDevice.1.WANConnectionDevice."; }

std::string DeviceMapper::WANPath(std::int64_t wan, std::int64_t ppp) const {
  return "InternetGatewayDevice.WANDevice.1.WANConnectionDevice." + std::to_string(wan) + ".WANPPPConnection." +
         std::to_string(ppp);
}

const DeviceMapper& GetMapper(std::string_view deviceId) {
  static const FiberHomeMapper fiberhome;
  static const HuaweiMapper huawei;
  static const ZTEMapper zte;

  std::string id(deviceId);
  std::transform(id.begin(), id.end(), id.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  // Huawei ids may carry the serial prefix as text (HWTC) or in hex (48575443); an id with
  // both a Huawei mark and "ZTE" is Huawei's.
  for (std::string_view mark : {"00259E", "HWTC", "48575443"}) {
    if (id.find(mark) != std::string::npos) return huawei;
  }
  if (id.find("ZTE") != std::string::npos) return zte;
  return fiberhome;
}

}  // namespace provisioning
