#pragma once
// Modem drivers: one maker's way of creating a new PPPoE WAN connection, with progress texts
// for a caller that runs it in the background.
//
// Handler authors call:
//   GetDriver(manufacturer)   - the driver for the maker name a device reports
//                               (InternetGatewayDevice.DeviceInfo.Manufacturer)
//   driver.ProvisionWAN(...)  - the add; progress texts go to the channel when one is given
#include <memory>
#include <string>
#include <string_view>

#include "acs/client.hpp"
#include "common/deadline.hpp"
#include "common/json_text.hpp"
#include "common/result.hpp"
#include "drivers/progress_channel.hpp"
#include "provisioning/wan_request.hpp"
#include "provisioning/wan_response.hpp"
#include "repository/wan_repository.hpp"

namespace drivers {

// Stateless; one shared instance per maker. A driver never closes the progress channel: its
// caller owns it and must keep receiving (or give it room for every message) while the
// driver runs.
class ModemDriver {
 public:
  virtual ~ModemDriver() = default;
  virtual awaitable<Result<provisioning::WANProvisioningResponse>> ProvisionWAN(
      Deadline deadline, const acs::Client& client, std::string deviceId, provisioning::WANProvisioningRequest req,
      std::shared_ptr<repository::WANRepository> repo, std::shared_ptr<ProgressChannel> progress) const = 0;
  virtual std::string Name() const = 0;
};

// Its own slot search and a fixed parameter list of string values; writes no log entry.
class FiberHomeDriver final : public ModemDriver {
 public:
  awaitable<Result<provisioning::WANProvisioningResponse>> ProvisionWAN(
      Deadline deadline, const acs::Client& client, std::string deviceId, provisioning::WANProvisioningRequest req,
      std::shared_ptr<repository::WANRepository> repo, std::shared_ptr<ProgressChannel> progress) const override;
  std::string Name() const override { return "FiberHomeDriver"; }
};

// The generic add flow, announced and reported on the channel.
class HuaweiDriver final : public ModemDriver {
 public:
  awaitable<Result<provisioning::WANProvisioningResponse>> ProvisionWAN(
      Deadline deadline, const acs::Client& client, std::string deviceId, provisioning::WANProvisioningRequest req,
      std::shared_ptr<repository::WANRepository> repo, std::shared_ptr<ProgressChannel> progress) const override;
  std::string Name() const override { return "HuaweiDriver"; }
};

class ZTEDriver final : public ModemDriver {
 public:
  awaitable<Result<provisioning::WANProvisioningResponse>> ProvisionWAN(
      Deadline deadline, const acs::Client& client, std::string deviceId, provisioning::WANProvisioningRequest req,
      std::shared_ptr<repository::WANRepository> repo, std::shared_ptr<ProgressChannel> progress) const override;
  std::string Name() const override { return "ZTEDriver"; }
};

// Exact, case-sensitive match of the whole maker name; anything unknown is FiberHome.
const ModemDriver& GetDriver(std::string_view manufacturer);

// Whether every segment of the dotted path is a key of an object node of the document.
bool nodeExists(const json& doc, std::string_view path);

// What the FiberHome driver decides from one device document (pure; exposed for its tests).
namespace fiberhome {
inline constexpr std::string_view kWANTable = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice";
// The highest existing slot 8..2 whose PPP connections 1..8 have no Username (and, when
// `enableCounts`, no Enable) set.
std::optional<std::int64_t> FindFreeSlot(const json& doc, bool enableCounts);
// The highest existing PPP index 8..1 of the slot without a Username; 1 when there is none.
std::int64_t ChoosePPPIndex(const json& doc, std::int64_t slot);
// "SSID5" is the radio FiberHome calls WLAN0; SSID1-4 and 6 keep their number; others pass.
std::string LanInterfaceName(const std::string& entry);
// The list sent to the target path, every value a string.
json BuildParams(const std::string& targetPath, const provisioning::WANProvisioningRequest& req);
}  // namespace fiberhome

}  // namespace drivers
