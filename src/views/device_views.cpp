/*
 * Reads Wi-Fi, diagnostics and ACL data from a device's TR-069 document through GetParameterValue.
 * For Wi-Fi and diagnostics it also writes the results back into the document as
 * underscore-prefixed members. Each Extract writer checks canCarryMembers first, then copies the
 * fields of the matching Read function, so all fallback and placeholder rules live in the Read
 * functions. CountWLANMembers walks the nested objects directly instead of resolving a parameter
 * path.
 */
#include "views/parameter_value.hpp"
#include "views/device_service.hpp"

namespace views {
namespace {

const std::string kWLAN = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.";
const std::string kACL = "InternetGatewayDevice.X_FH_ACL.";

std::string value(const json& doc, const std::string& path) { return GetParameterValue(doc, path); }

// KeyPassphrase first; some devices only report the key under PreSharedKey.
std::string wlanPassphrase(const json& doc, const std::string& instance) {
  std::string v = value(doc, instance + ".PreSharedKey.1.KeyPassphrase");
  if (v.empty()) v = value(doc, instance + ".PreSharedKey.1.PreSharedKey");
  return v;
}

// Members can be added to an object, and to null (which becomes one); other kinds cannot
// carry members, and the views must not fail, so those documents stay as they are.
bool canCarryMembers(const json& doc) { return doc.is_object() || doc.is_null(); }

}  // namespace

WiFiView DeviceService::ReadWiFi(const json& doc) {
  WiFiView v;
  v.SSID = value(doc, kWLAN + "1.SSID");
  // If the TR-098 tree has no SSID, the TR-181 Device.WiFi path is tried next.
  if (v.SSID.empty()) v.SSID = value(doc, "Device.WiFi.SSID.1.SSID");

  v.WIFIPassword = wlanPassphrase(doc, kWLAN + "1");
  if (v.WIFIPassword.empty()) v.WIFIPassword = value(doc, "Device.WiFi.AccessPoint.1.Security.KeyPassphrase");

  v.SSID5G = value(doc, kWLAN + "5.SSID");
  // WIFIPassword5G stays empty unless a passphrase is found, so ExtractWiFi omits _WIFIPassword5G
  // when there is none.
  if (std::string p = wlanPassphrase(doc, kWLAN + "5"); !p.empty()) v.WIFIPassword5G = std::move(p);
  // Has5G depends only on the 5 GHz SSID; a 5 GHz password without an SSID does not set it.
  v.Has5G = !v.SSID5G.empty();

  // Placeholders are applied only after both the TR-098 and TR-181 lookups have failed. The 5 GHz
  // fields never get one.
  if (v.SSID.empty()) v.SSID = kNotFetchedFromModem;
  if (v.WIFIPassword.empty()) v.WIFIPassword = kNotFetchedFromModem;

  // Instance 1 is the 2.4 GHz network and 5 the 5 GHz one by convention; the table always
  // lists the eight instances, present or not.
  v.WLANList.reserve(8);
  for (int i = 1; i <= 8; ++i) {
    std::string instance = kWLAN + std::to_string(i);
    v.WLANList.push_back(WLANProfile{
        .Index = std::to_string(i),
        .Enable = value(doc, instance + ".Enable"),
        .Status = value(doc, instance + ".Status"),
        .SSID = value(doc, instance + ".SSID"),
        .Password = wlanPassphrase(doc, instance),
        .SSIDAdvertisementEnabled = value(doc, instance + ".SSIDAdvertisementEnabled"),
    });
  }
  return v;
}

void DeviceService::ExtractWiFi(json& doc) {
  // Calling operator[] with a string key on an array or a string would throw, so such documents
  // are skipped.
  if (!canCarryMembers(doc)) return;
  WiFiView v = ReadWiFi(doc);
  // Assigning through operator[] turns a null document into an object and overwrites any existing
  // member of that name.
  doc["_SSID"] = v.SSID;
  doc["_WIFIPassword"] = v.WIFIPassword;
  doc["_SSID5G"] = v.SSID5G;
  if (v.WIFIPassword5G) doc["_WIFIPassword5G"] = *v.WIFIPassword5G;
  // When Has5G is not set, nothing is written, so any Has5G member already in the document stays
  // as it was.
  if (v.Has5G) doc["Has5G"] = true;
  // The list always has eight rows, and each row is converted by the WLANProfile to_json overload.
  doc["_WLANList"] = v.WLANList;
}

DiagnosticsView DeviceService::ReadDiagnostics(const json& doc) {
  DiagnosticsView v;
  const std::string ping = "InternetGatewayDevice.IPPingDiagnostics.";
  v.PingState = value(doc, ping + "DiagnosticsState");
  v.PingHost = value(doc, ping + "Host");
  v.PingAvg = value(doc, ping + "AverageResponseTime");
  v.PingSuccess = value(doc, ping + "SuccessCount");
  v.PingFail = value(doc, ping + "FailureCount");
  v.DLState = value(doc, "InternetGatewayDevice.DownloadDiagnostics.DiagnosticsState");
  v.ULState = value(doc, "InternetGatewayDevice.UploadDiagnostics.DiagnosticsState");
  // Only the ping and download states fall back to "None"; an empty upload state stays empty.
  if (v.PingState.empty()) v.PingState = "None";
  if (v.DLState.empty()) v.DLState = "None";
  return v;
}

void DeviceService::ExtractDiagnostics(json& doc) {
  if (!canCarryMembers(doc)) return;
  DiagnosticsView v = ReadDiagnostics(doc);
  doc["_PingState"] = v.PingState;
  doc["_PingHost"] = v.PingHost;
  doc["_PingAvg"] = v.PingAvg;
  doc["_PingSuccess"] = v.PingSuccess;
  doc["_PingFail"] = v.PingFail;
  doc["_DLState"] = v.DLState;
  doc["_ULState"] = v.ULState;
}

ACLView DeviceService::ExtractACLs(const json& doc) {
  ACLView v;
  v.GlobalACLEnable = value(doc, kACL + "Enable");
  if (v.GlobalACLEnable.empty()) v.GlobalACLEnable = "0";
  for (int i = 1; i <= 8; ++i) {
    std::string prefix = kACL + "Rule." + std::to_string(i) + ".";
    std::string direction = value(doc, prefix + "Direction");
    // A rule exists only if it has a Direction. Skipped instances leave gaps: if rules 1 and 3
    // exist, their Index values are "1" and "3".
    if (direction.empty()) continue;
    v.Rules.push_back(ACLRule{
        .Index = std::to_string(i),
        .Direction = std::move(direction),
        .Protocol = value(doc, prefix + "Protocol"),
        .Enable = value(doc, prefix + "Enable"),
    });
  }
  return v;
}

std::int64_t DeviceService::CountWLANMembers(const json& doc) {
  const json* node = &doc;
  // Every step must land on an object. For example, a WLANConfiguration holding instances 1 and 5
  // plus _object, _timestamp and _writable counts 5.
  for (std::string_view key : {"InternetGatewayDevice", "LANDevice", "1", "WLANConfiguration"}) {
    if (!node->is_object()) return 0;
    auto it = node->find(key);
    if (it == node->end()) return 0;
    node = &*it;
  }
  return node->is_object() ? static_cast<std::int64_t>(node->size()) : 0;
}

}  // namespace views
