/*
 * Posts Wi-Fi SSID and passphrase changes as single-string setParameterValues tasks, and builds
 * the getParameterValues and refreshObject pair that resyncs the Wi-Fi and WAN data. Both changes
 * go through setOneString, which serialises with the replace handler, so invalid UTF-8 in a name
 * or passphrase is substituted rather than thrown during the dump. SyncWIFIParameterNames reads
 * the device document to choose which WAN connections to ask about. SyncWIFIData feeds it that
 * document and then posts the two tasks in order.
 */
#include "operations/wifi.hpp"

#include "views/parameter_value.hpp"

namespace operations {
namespace {

const std::string kWLAN = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.";
const std::string kWANConnections = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice";

awaitable<Result<void>> setOneString(const acs::Client& c, std::string deviceId, std::string path,
                                     std::string value) {
  ordered_json task;
  task["name"] = "setParameterValues";
  task["parameterValues"] = ordered_json::array({ordered_json::array({std::move(path), std::move(value), "xsd:string"})});
  // With error_handler_t::replace, invalid UTF-8 in the value becomes U+FFFD instead of making
  // dump throw.
  auto reply = co_await c.PostTask(NoDeadline(), deviceId, task.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  if (!reply) co_return Fail("Gagal menghubungi ACS API: " + reply.error().message);
  // 200 (applied while connected) and 202 (queued for the device) both mean the ACS took it.
  if (reply->status >= 300) co_return Fail("GenieACS menolak request (Status " + std::to_string(reply->status) + ")");
  co_return Ok();
}

// True as soon as one leaf reads non-empty; it is the only test of whether a connection instance
// is in use.
bool anyNonEmpty(const json& doc, const std::string& node, std::initializer_list<const char*> leaves) {
  for (const char* leaf : leaves)
    if (!views::GetParameterValue(doc, node + "." + leaf).empty()) return true;
  return false;
}

void appendLeaves(std::vector<std::string>& names, const std::string& node, std::initializer_list<const char*> leaves) {
  for (const char* leaf : leaves) names.push_back(node + "." + leaf);
}

}  // namespace

awaitable<Result<void>> ChangeWIFIPassword(const acs::Client& c, std::string deviceId, std::string passphrase,
                                           std::string wlanIndex) {
  // wlanIndex goes into the path as given, with no range or format test.
  std::string path = kWLAN + wlanIndex + ".PreSharedKey.1.KeyPassphrase";
  co_return co_await setOneString(c, std::move(deviceId), std::move(path), std::move(passphrase));
}

awaitable<Result<void>> ChangeWIFISSID(const acs::Client& c, std::string deviceId, std::string ssid,
                                       std::string wlanIndex) {
  std::string path = kWLAN + wlanIndex + ".SSID";
  co_return co_await setOneString(c, std::move(deviceId), std::move(path), std::move(ssid));
}

std::vector<std::string> SyncWIFIParameterNames(const json& doc) {
  std::vector<std::string> names;
  // Eight WLAN instances times three leaves gives the fixed 24 names, asked whether or not the
  // instance exists.
  for (int i = 1; i <= 8; ++i)
    appendLeaves(names, kWLAN + std::to_string(i), {"SSID", "PreSharedKey.1.KeyPassphrase", "PreSharedKey.1.PreSharedKey"});
  // A null document, as when the device could not be fetched, yields just the 24 Wi-Fi names.
  if (!doc.is_object()) return names;
  // X_HW_VLAN is asked of every maker: a device without it simply leaves it out of its answer.
  for (int cd = 1; cd <= 8; ++cd) {
    // Probes three PPP and three IP instances under each of eight connection devices. For example,
    // a PPP instance with only Name set adds eight names, and an IP instance adds six.
    for (int k = 1; k <= 3; ++k) {
      std::string base = kWANConnections + "." + std::to_string(cd);
      std::string ppp = base + ".WANPPPConnection." + std::to_string(k);
      // A PPP instance whose Username, ConnectionStatus and Name all read empty is skipped
      // entirely.
      if (anyNonEmpty(doc, ppp, {"Username", "ConnectionStatus", "Name"}))
        appendLeaves(names, ppp, {"Username", "Password", "ConnectionStatus", "ExternalIPAddress", "NATEnabled",
                                  "VLANID", "X_HW_VLAN", "Name"});
      std::string ip = base + ".WANIPConnection." + std::to_string(k);
      if (anyNonEmpty(doc, ip, {"ConnectionStatus", "Name"}))
        appendLeaves(names, ip, {"ConnectionStatus", "ExternalIPAddress", "NATEnabled", "VLANID", "X_HW_VLAN", "Name"});
    }
  }
  return names;
}

awaitable<Result<void>> SyncWIFIData(const acs::Client& c, std::string deviceId) {
  // A device the ACS cannot show is still asked for its Wi-Fi names.
  auto doc = co_await c.GetDevice(deviceId);
  // A default-constructed json is null, so a failed fetch falls into the Wi-Fi-only branch of
  // SyncWIFIParameterNames.
  static const json none;
  ordered_json ask;
  ask["name"] = "getParameterValues";
  ask["parameterNames"] = SyncWIFIParameterNames(doc ? *doc : none);
  auto first = co_await c.PostTask(NoDeadline(), deviceId, ask.dump(-1, ' ', false, ordered_json::error_handler_t::replace));

  ordered_json refresh;
  refresh["name"] = "refreshObject";
  refresh["objectName"] = kWANConnections;
  // Posted even when the first post failed, because its result is only checked afterwards.
  auto second = co_await c.PostTask(NoDeadline(), deviceId, refresh.dump());

  // Checked in post order, so when both posts fail, the first one's error is returned.
  if (!first) co_return Fail(first.error());
  if (!second) co_return Fail(second.error());
  co_return Ok();
}

}  // namespace operations
