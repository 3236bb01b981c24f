/*
 * Adds a PPPoE WAN connection to FiberHome devices through the ACS client. It locks the device,
 * reads its parameter tree, picks a WANConnectionDevice slot (creating one when none is free),
 * creates a WANPPPConnection in it, chooses the connection index to fill and writes a fixed
 * parameter list there. The pure helpers in the fiberhome namespace make each choice from one
 * fetched device document, and the device is fetched again after every AddObject so that the next
 * choice sees the new object. Progress texts go to the optional channel at each step, and the
 * repository argument is unused.
 */
#include "drivers/modem_driver.hpp"

#include "logger/logger.hpp"
#include "provisioning/wan_params.hpp"
#include "views/parameter_value.hpp"

namespace drivers {
namespace fiberhome {
namespace {

// A parameter counts as set when views::GetParameterValue yields non-empty text for it; an absent
// parameter counts as unset.
bool isSet(const json& doc, const std::string& path) { return !views::GetParameterValue(doc, path).empty(); }

// Slot 3 gives kWANTable followed by ".3".
std::string slotObject(std::int64_t slot) {
  std::string object(kWANTable);
  object += '.';
  object += std::to_string(slot);
  return object;
}

}  // namespace

std::optional<std::int64_t> FindFreeSlot(const json& doc, bool enableCounts) {
  // Slot 1 is never offered, and slots missing from the document are skipped rather than treated
  // as free.
  for (std::int64_t slot = 8; slot >= 2; --slot) {
    const std::string object = slotObject(slot);
    if (!nodeExists(doc, object)) continue;
    bool used = false;
    for (int ppp = 1; ppp <= 8 && !used; ++ppp) {
      const std::string conn = object + ".WANPPPConnection." + std::to_string(ppp);
      // Any one of the eight connections having a Username (or an Enable, when enableCounts is
      // set) marks the slot used and stops the inner loop.
      used = isSet(doc, conn + ".Username") || (enableCounts && isSet(doc, conn + ".Enable"));
    }
    if (!used) return slot;
  }
  return std::nullopt;
}

std::int64_t ChoosePPPIndex(const json& doc, std::int64_t slot) {
  const std::string table = slotObject(slot) + ".WANPPPConnection.";
  for (std::int64_t k = 8; k >= 1; --k) {
    const std::string conn = table + std::to_string(k);
    // Only existing connections are candidates; when none qualifies, 1 is returned even if index 1
    // is absent or has a Username.
    if (nodeExists(doc, conn) && !isSet(doc, conn + ".Username")) return k;
  }
  return 1;
}

std::string LanInterfaceName(const std::string& entry) {
  if (entry == "SSID1") return "WLAN1";
  if (entry == "SSID2") return "WLAN2";
  if (entry == "SSID3") return "WLAN3";
  if (entry == "SSID4") return "WLAN4";
  if (entry == "SSID5") return "WLAN0";
  if (entry == "SSID6") return "WLAN6";
  return entry;
}

json BuildParams(const std::string& targetPath, const provisioning::WANProvisioningRequest& req) {
  // An empty string counts as missing, so an IPMode of "" still sends "1".
  auto nonEmpty = [](const std::optional<std::string>& v, const char* fallback) {
    return v && !v->empty() ? *v : std::string(fallback);
  };
  std::string lan;
  if (req.LANInterface) {
    for (std::size_t i = 0; i < req.LANInterface->size(); ++i) {
      if (i) lan += ",";
      // Turns ["SSID1","SSID5"] into "WLAN1,WLAN0"; with no LANInterface the value sent is an
      // empty string.
      lan += LanInterfaceName((*req.LANInterface)[i]);
    }
  }
  json params = json::array();
  auto add = [&](const char* name, std::string value, const char* type) {
    params.push_back(provisioning::ParamTriple(targetPath + "." + name, std::move(value), type));
  };
  add("X_FH_IPMode", nonEmpty(req.IPMode, "1"), "xsd:string");
  add("X_FH_ServiceList", nonEmpty(req.ServiceList, "INTERNET"), "xsd:string");
  add("X_FH_LanInterface", lan, "xsd:string");
  add("ConnectionType", "PPPoE_Routed", "xsd:string");
  add("Enable", req.Enable.value_or(true) ? "true" : "false", "xsd:boolean");
  add("NATEnabled", req.NATEnabled.value_or(true) ? "true" : "false", "xsd:boolean");
  add("Username", req.Username.value_or(""), "xsd:string");
  add("Password", req.Password.value_or(""), "xsd:string");
  // VLANID is the only optional entry; all others are always sent, with Username and Password as
  // "" when absent.
  if (req.VLANID) add("VLANID", std::to_string(*req.VLANID), "xsd:unsignedInt");
  return params;
}

}  // namespace fiberhome

namespace {

// Skips the send when no channel was given; when one is given, this waits while the channel is
// full.
awaitable<void> report(const std::shared_ptr<ProgressChannel>& progress, std::string text) {
  if (progress) co_await progress->Send(std::move(text));
}

}  // namespace

awaitable<Result<provisioning::WANProvisioningResponse>> FiberHomeDriver::ProvisionWAN(
    Deadline deadline, const acs::Client& client, std::string deviceId, provisioning::WANProvisioningRequest req,
    std::shared_ptr<repository::WANRepository> /*repo: the calling endpoint writes the log*/,
    std::shared_ptr<ProgressChannel> progress) const {
  using namespace fiberhome;
  // GCC 12 mishandles class temporaries inside co_await operands: every text is named first.
  logger::Info("FiberHomeDriver: Provisioning WAN...", {{"device_id", deviceId}});
  std::string text = "Starting FiberHome WAN Provisioning...";
  co_await report(progress, std::move(text));
  text = "Checking for available WAN Connection Device slot...";
  co_await report(progress, std::move(text));

  // The same per-device lock as the generic add: a FiberHome add and any other add on this
  // device never search for a free slot at the same time.
  auto guard = co_await client.deviceLocks->Lock(deviceId);

  // The lock guard lives to the end of the coroutine, so the slot search, both adds and the write
  // all happen under it.
  auto first = co_await client.GetDevice(deviceId);
  if (!first) co_return Fail("gagal mendapatkan device awal: " + first.error().message);

  const std::string table(kWANTable);
  // The first search is strict: a slot whose connections only have Enable set counts as used.
  auto slot = FindFreeSlot(*first, true);
  if (!slot) {
    text = "No empty WAN slots. Creating a new WANConnectionDevice object...";
    co_await report(progress, std::move(text));
    logger::Info("FiberHomeDriver: Adding WANConnectionDevice object", {{"path", table}});
    // A failed AddObject is only logged; the refetch below decides whether a new slot appeared.
    if (auto r = co_await client.AddObject(deadline, deviceId, table); !r)
      logger::Warn("FiberHomeDriver: AddObject WANConnectionDevice warning", {{"error", r.error().message}});
    auto again = co_await client.GetDevice(deviceId);
    // A failed refetch yields an empty document, in which no slot exists, so the flow ends with
    // the failure below.
    json doc = again ? std::move(*again) : json::object();
    // Only Usernames count in this second search, so a slot whose connections carry just Enable
    // can be picked now.
    slot = FindFreeSlot(doc, false);
  }
  if (!slot) co_return Fail("semua slot WAN penuh atau AddObject gagal membuat slot baru");

  logger::Info("FiberHomeDriver: Ditemukan slot WAN kosong", {{"wanIndex", std::to_string(*slot)}});
  text = "Found empty slot at WANConnectionDevice." + std::to_string(*slot) + ". Creating WANPPPConnection object...";
  co_await report(progress, std::move(text));

  const std::string pppTable = table + "." + std::to_string(*slot) + ".WANPPPConnection";
  logger::Info("FiberHomeDriver: Adding WANPPPConnection object", {{"path", pppTable}});
  // As with the slot, a failed add is only logged; ChoosePPPIndex then picks from what the device
  // shows.
  if (auto r = co_await client.AddObject(deadline, deviceId, pppTable); !r)
    logger::Warn("FiberHomeDriver: AddObject WANPPPConnection warning", {{"error", r.error().message}});

  auto third = co_await client.GetDevice(deviceId);
  json thirdDoc = third ? std::move(*third) : json::object();
  // With a failed fetch the document is empty, and ChoosePPPIndex falls back to index 1.
  const std::string target = pppTable + "." + std::to_string(ChoosePPPIndex(thirdDoc, *slot));
  logger::Info("FiberHomeDriver: Target Path siap diisi", {{"path", target}});
  text = "Applying TR-069 Configuration to " + target + "...";
  co_await report(progress, std::move(text));

  json params = BuildParams(target, req);
  logger::Info("FiberHomeDriver: Mengeksekusi SetParameterValues...");
  // A failed write is reported on the channel before the error is returned; no later step runs.
  if (auto r = co_await client.SetParameterValues(deadline, deviceId, params); !r) {
    text = "Error applying parameters: " + r.error().message;
    co_await report(progress, std::move(text));
    co_return Fail("gagal mengatur parameter PPPoE: " + r.error().message);
  }
  text = "Parameters applied successfully. Syncing WAN Tree...";
  co_await report(progress, std::move(text));
  // The refresh result is ignored; the add counts as successful once the parameters are set.
  auto refreshed = co_await client.RefreshObject(deadline, deviceId, target);
  (void)refreshed;  // the parameters are on the device; the ACS catches up at the next inform
  text = "Done!";
  co_await report(progress, std::move(text));

  provisioning::WANProvisioningResponse out;
  out.Success = true;
  out.Message = "FiberHome WAN Provisioned Successfully";
  out.Path = target;
  // The returned list goes through provisioning::MaskPassword; the unmasked params are only sent
  // to the device.
  out.AppliedParams = provisioning::MaskPassword(params);
  co_return out;
}

}  // namespace drivers
