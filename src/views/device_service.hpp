#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.hpp"
#include "views/lan_host.hpp"
#include "views/nullable_list.hpp"
#include "views/records.hpp"

namespace views {

// The Wi-Fi members that ExtractWiFi writes into a device document, as values.
struct WiFiView {
  std::string SSID;                           // "_SSID", placeholder when nothing was found
  std::string WIFIPassword;                   // "_WIFIPassword", placeholder likewise
  std::string SSID5G;                         // "_SSID5G", always written, may be empty
  std::optional<std::string> WIFIPassword5G;  // "_WIFIPassword5G", only when one was found
  bool Has5G = false;                         // "Has5G" is written (as true) only when set
  std::vector<WLANProfile> WLANList;          // "_WLANList", always instances 1 to 8
};

// The diagnostics members that ExtractDiagnostics writes, all always written.
struct DiagnosticsView {
  std::string PingState;  // "None" when the device has none
  std::string PingHost;
  std::string PingAvg;
  std::string PingSuccess;
  std::string PingFail;
  std::string DLState;  // "None" when the device has none
  std::string ULState;  // no "None" placeholder: empty when the device has none
};

// What ExtractACLs returns; the detail reply stores them as _GlobalACLEnable and _ACLList.
struct ACLView {
  std::string GlobalACLEnable;  // "0" when the device reports no switch
  NullableList<ACLRule> Rules;
};

// Shown when the device has not yet reported its 2.4 GHz network.
inline constexpr std::string_view kNotFetchedFromModem = "(Belum ditarik dari Modem)";

// Read-only views of one device document. Stateless: every operation is a pure function of
// the document it is given, reads nothing else and never fails; parameters that are missing
// or of an unexpected kind read as empty text.
class DeviceService {
 public:
  // One row per PPP and IP connection of InternetGatewayDevice.WANDevice.1 (slots and
  // indexes 1 to 8), slot by slot, index by index, PPP before IP.
  static NullableList<WANConfig> ExtractWANs(const json& doc);

  // Write the Wi-Fi members (_SSID, _WIFIPassword, _SSID5G, _WIFIPassword5G, Has5G,
  // _WLANList) into `doc`, replacing members of the same name. A null document becomes an
  // object; a document that is not an object (an array, a string...) is left as it is.
  static void ExtractWiFi(json& doc);
  static WiFiView ReadWiFi(const json& doc);

  // Write _PingState, _PingHost, _PingAvg, _PingSuccess, _PingFail, _DLState and _ULState
  // into `doc`, with the same rule for documents that are not objects.
  static void ExtractDiagnostics(json& doc);
  static DiagnosticsView ReadDiagnostics(const json& doc);

  // The ACL switch and rules of the FiberHome ACL tree, read for every maker.
  static ACLView ExtractACLs(const json& doc);

  // The detail reply's total_wlan: every member of
  // InternetGatewayDevice.LANDevice.1.WLANConfiguration, the node's own attribute members
  // (_object, _timestamp, _writable) included; 0 when a node on the way is missing or not
  // an object.
  static std::int64_t CountWLANMembers(const json& doc);
};

// WAN view helpers. Each vendor fallback returns the first non-empty text among its maker
// extension names below `objectPath`, or "".
std::string getMultiVendorVLAN(const json& doc, const std::string& objectPath);
std::string getMultiVendorServiceList(const json& doc, const std::string& objectPath);
std::string getMultiVendorLanInterface(const json& doc, const std::string& objectPath);

// "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.1,...WLANConfiguration.5"
// becomes "LAN1,SSID5". Pieces without a dot carry no instance number and are dropped.
std::string extractInterfaceNames(std::string_view binding);

}  // namespace views
