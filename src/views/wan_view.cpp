/*
 * Builds the operator's WAN connection table from the TR-098 tree under
 * WANDevice.1.WANConnectionDevice. ExtractWANs probes each slot and connection index from 1 to 8.
 * Each PPP or IP connection that shows an identifying parameter becomes a row through pppRow or
 * ipRow, and both share baseRow and fillShared. The vendor helpers try fixed lists of extension
 * names in priority order, and extractInterfaceNames shortens a LAN binding list to names such as
 * LAN1 or SSID5.
 */
#include <initializer_list>

#include "views/parameter_value.hpp"
#include "views/device_service.hpp"

namespace views {
namespace {

constexpr int kMaxSlots = 8;
constexpr int kMaxConnections = 8;
const std::string kConnectionDevicePrefix = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.";

// Joins the object path and parameter name with a dot, so ("...WANPPPConnection.1", "Username")
// reads "...WANPPPConnection.1.Username".
std::string param(const json& doc, const std::string& objectPath, std::string_view name) {
  std::string path;
  path.reserve(objectPath.size() + 1 + name.size());
  path.append(objectPath).append(".").append(name);
  return GetParameterValue(doc, path);
}

// Names are tried in list order, so an earlier vendor's name wins when several are set.
std::string firstNonEmpty(const json& doc, const std::string& objectPath,
                          std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    std::string v = param(doc, objectPath, name);
    if (!v.empty()) return v;
  }
  return "";
}

// For example, (2, "WANPPPConnection", 1) gives
// "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1".
std::string connectionPath(int slot, std::string_view kind, int index) {
  return kConnectionDevicePrefix + std::to_string(slot) + "." + std::string(kind) + "." + std::to_string(index);
}

// Empty or any other text, such as "yes", reads as "Unknown".
std::string natText(const std::string& v) {
  if (v == "1" || v == "true") return "Enabled";
  if (v == "0" || v == "false") return "Disabled";
  return "Unknown";
}

std::string orElse(std::string v, std::string_view fallback) {
  return v.empty() ? std::string(fallback) : v;
}

// Fields both row kinds read the same way.
void fillShared(const json& doc, const std::string& path, WANConfig& row) {
  row.Path = path;
  row.Enable = param(doc, path, "Enable");
  row.NATEnabled = natText(param(doc, path, "NATEnabled"));
  std::string vlan = getMultiVendorVLAN(doc, path);
  // A VLAN of "-1" is treated the same as an absent one.
  row.VLAN = (vlan.empty() || vlan == "-1") ? "Not set" : vlan;
  row.Status = orElse(param(doc, path, "ConnectionStatus"), "Offline");
  // A connection with no reported address shows this loading text instead of an empty IP.
  row.IP = orElse(param(doc, path, "ExternalIPAddress"), "Loading from CPE...");
  row.ServiceList = getMultiVendorServiceList(doc, path);
  row.LANInterface = extractInterfaceNames(getMultiVendorLanInterface(doc, path));
  row.Priority = param(doc, path, "X_FH_Priority");
  row.MTU = param(doc, path, "MaxMTUSize");
  row.SSIDBinding2G = param(doc, path, "X_FH_SSID2G");
  row.SSIDBinding5G = param(doc, path, "X_FH_SSID5G");
  row.WANIPMode = param(doc, path, "X_FH_WANIPMode");
  row.AddressingType = param(doc, path, "AddressingType");
}

// What PPP and IP rows share: their names, indices, kind and the common parameters.
WANConfig baseRow(const json& doc, const std::string& path, int slot, int index, const std::string& kind,
                  const std::string& idPrefix) {
  WANConfig row;
  // For slot 2 and index 1, a PPP row gets the name "PPPoE (2.1)" and the id "ppp-2-1".
  row.IndexName = kind + " (" + std::to_string(slot) + "." + std::to_string(index) + ")";
  row.IndexID = idPrefix + "-" + std::to_string(slot) + "-" + std::to_string(index);
  row.WanIndex = slot;
  row.ConnectionIndex = index;
  row.ConnectionType = kind;
  row.PackagingType = kind;
  fillShared(doc, path, row);
  return row;
}

WANConfig pppRow(const json& doc, const std::string& path, int slot, int index) {
  WANConfig row = baseRow(doc, path, slot, index, "PPPoE", "ppp");
  row.Username = orElse(param(doc, path, "Username"), "Unknown");
  row.Password = param(doc, path, "Password");
  // FiberHome keeps the slot's IP mode on its first IP connection, even for PPP rows.
  row.IPMode = param(doc, connectionPath(slot, "WANIPConnection", 1), "X_FH_IPMode");
  if (row.IPMode.empty()) row.IPMode = param(doc, path, "X_FH_IPMode");
  return row;
}

WANConfig ipRow(const json& doc, const std::string& path, int slot, int index) {
  WANConfig row = baseRow(doc, path, slot, index, "IPoE", "ip");
  // IP rows carry fixed username and password text, and none of their own parameters are read for
  // these fields.
  row.Username = "Mode DHCP/Static IP";
  row.Password = "-";
  row.IPMode = param(doc, path, "X_FH_IPMode");
  return row;
}

// Matches the C-locale isspace set without depending on the current locale.
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isWhiteSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWhiteSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string getMultiVendorVLAN(const json& doc, const std::string& objectPath) {
  return firstNonEmpty(doc, objectPath, {"VLANID", "X_HW_VLAN", "X_CT_VlanID", "X_CT-COM_VlanID"});
}

std::string getMultiVendorServiceList(const json& doc, const std::string& objectPath) {
  return firstNonEmpty(doc, objectPath,
                       {"X_FH_ServiceList", "X_CT-COM_ServiceList", "X_CT_ServiceList", "X_HW_ServiceList",
                        "X_HW_SERVICELIST"});
}

std::string getMultiVendorLanInterface(const json& doc, const std::string& objectPath) {
  return firstNonEmpty(doc, objectPath,
                       {"X_FH_LanInterface", "X_ZTE-COM_LanInterface", "X_CT-COM_LanInterface", "X_CT_LanInterface",
                        "X_HW_LANBinding", "X_HW_LANBINDING"});
}

std::string extractInterfaceNames(std::string_view binding) {
  std::string out;
  std::size_t start = 0;
  // The condition uses <= so that the piece after the last comma, or the whole text when there is
  // no comma, is processed. An empty binding yields one empty piece, which is skipped, and the
  // result is "".
  while (start <= binding.size()) {
    std::size_t comma = binding.find(',', start);
    std::size_t end = comma == std::string_view::npos ? binding.size() : comma;
    std::string_view piece = trim(binding.substr(start, end - start));
    start = end + 1;
    std::size_t lastDot = piece.rfind('.');
    // Empty pieces, such as the one after a trailing comma, are skipped as well.
    if (piece.empty() || lastDot == std::string_view::npos) continue;
    std::string_view number = piece.substr(lastDot + 1);
    std::string_view head = piece.substr(0, lastDot);
    std::size_t prevDot = head.rfind('.');
    // The object is the segment just before the number. For example,
    // "...LANDevice.1.WLANConfiguration.5" gives object "WLANConfiguration" and number "5", which
    // becomes "SSID5".
    std::string_view object = prevDot == std::string_view::npos ? head : head.substr(prevDot + 1);
    std::string shortName;
    if (object.starts_with("WLANConfiguration")) {
      shortName = "SSID" + std::string(number);
    } else if (object.starts_with("LANEthernetInterfaceConfig")) {
      shortName = "LAN" + std::string(number);
    } else {
      // Other objects keep their last two segments, so "A.B.3" becomes "B.3". The number is never
      // checked to be digits.
      shortName = std::string(object) + "." + std::string(number);
    }
    if (!out.empty()) out += ',';
    out += shortName;
  }
  return out;
}

NullableList<WANConfig> DeviceService::ExtractWANs(const json& doc) {
  NullableList<WANConfig> rows;
  // There are up to 64 probe positions, ordered by slot and then index, so rows come out in that
  // order.
  for (int slot = 1; slot <= kMaxSlots; ++slot) {
    for (int index = 1; index <= kMaxConnections; ++index) {
      std::string ppp = connectionPath(slot, "WANPPPConnection", index);
      // A PPP row needs ConnectionStatus, Username or Name. An IP row needs only ConnectionStatus
      // or Name. One index can produce both rows, PPP first.
      if (!param(doc, ppp, "ConnectionStatus").empty() || !param(doc, ppp, "Username").empty() ||
          !param(doc, ppp, "Name").empty()) {
        rows.push_back(pppRow(doc, ppp, slot, index));
      }
      std::string ip = connectionPath(slot, "WANIPConnection", index);
      if (!param(doc, ip, "ConnectionStatus").empty() || !param(doc, ip, "Name").empty()) {
        rows.push_back(ipRow(doc, ip, slot, index));
      }
    }
  }
  return rows;
}

}  // namespace views
