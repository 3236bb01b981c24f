// Demo devices: two ONTs of each maker, small but shaped like real exports (instance gaps,
// maker extension names, passwords read back empty where the maker does so).
#include <algorithm>

#include "document.hpp"
#include "simulator.hpp"

namespace acssim {

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// True only for a non-empty run of ASCII digits, so "1" and "12" count but "" and "1a" do not;
// instance numbers in a path are recognised this way.
bool isNumber(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Builds one device document in memory. rw and ro add leaves; object creates every missing object
// along a path. Take hands back the finished JSON. All paths given to it are relative to
// InternetGatewayDevice.
class Builder {
 public:
  // sinceInform is how long ago the device last informed; upTime is how long it had been running
  // at that inform.
  struct Identity {
    std::string manufacturer, oui, productClass, serial, model, software, hardware;
    seconds upTime;
    seconds sinceInform;
  };

  explicit Builder(const Identity& id) {
    const auto now = system_clock::now();
    // Every node shares this timestamp, 30 seconds before the last inform. For example, with
    // sinceInform 12s the timestamp is 42s before now and _lastInform is 12s before now.
    ts_ = ISOTime(now - id.sinceInform - 30s);
    std::string inform = ISOTime(now - id.sinceInform);
    // _lastBoot is derived by subtracting uptime from the inform time. For example, sinceInform
    // 25s and upTime 177412s put the boot 177437s before now. Registration and bootstrap are
    // always placed 40 days back.
    doc_ = json{{"_id", DeviceId(id.oui, id.productClass, id.serial)},
                {"_deviceId",
                 {{"_Manufacturer", id.manufacturer}, {"_OUI", id.oui}, {"_ProductClass", id.productClass},
                  {"_SerialNumber", id.serial}}},
                {"_registered", ISOTime(now - 24h * 40)},
                {"_lastBootstrap", ISOTime(now - 24h * 40)},
                {"_lastBoot", ISOTime(now - id.sinceInform - id.upTime)},
                {"_lastInform", inform},
                {"_timestamp", ts_}};
    ro("DeviceInfo.Manufacturer", id.manufacturer);
    ro("DeviceInfo.ManufacturerOUI", id.oui);
    ro("DeviceInfo.ModelName", id.model);
    ro("DeviceInfo.ProductClass", id.productClass);
    ro("DeviceInfo.SerialNumber", id.serial);
    ro("DeviceInfo.HardwareVersion", id.hardware);
    ro("DeviceInfo.SoftwareVersion", id.software);
    ro("DeviceInfo.UpTime", id.upTime.count());
    ro("DeviceInfo.SpecVersion", "1.0");
    // The URL path is the last six characters of the serial, so the serial must have at least six
    // characters or substr throws. For example, "FHTT9A3C7E21" gives ".../3C7E21".
    rw("ManagementServer.ConnectionRequestURL", "http://10.20.30.41:7547/" + id.serial.substr(id.serial.size() - 6));
    rw("ManagementServer.PeriodicInformEnable", true);
    rw("ManagementServer.PeriodicInformInterval", 300);
  }

  // With no type given, leaf infers it from the JSON kind of the value.
  void rw(const std::string& path, json value, std::string type = {}) { leaf(path, std::move(value), std::move(type), true); }
  void ro(const std::string& path, json value, std::string type = {}) { leaf(path, std::move(value), std::move(type), false); }

  // Walks the path segment by segment from InternetGatewayDevice, creating empty objects as
  // needed, and returns the last one. A segment is writable when it is an instance number or the
  // table right before one. For "LANDevice.1.Hosts.Host.1", LANDevice, 1, Host and 1 are writable,
  // but Hosts is not.
  json& object(const std::string& path) {
    json* node = &doc_["InternetGatewayDevice"];
    ensureObject(*node, "InternetGatewayDevice", false);
    auto segs = SplitPath(path);
    for (size_t i = 0; i < segs.size(); ++i) {
      bool writable = isNumber(segs[i]) || (i + 1 < segs.size() && isNumber(segs[i + 1]));
      node = &(*node)[segs[i]];
      ensureObject(*node, segs[i], writable);
    }
    // Calling this on a path with no instances still leaves an object node with metadata, which is
    // how empty tables such as Hosts.Host appear in the export.
    return *node;
  }

  // Moves the document out, so it must be the last call on the builder.
  json Take() { return std::move(doc_); }

 private:
  void ensureObject(json& node, const std::string&, bool writable) {
    // Only null or empty nodes get metadata. Once a node has keys, later calls keep it, so the
    // writable flag set on first creation sticks.
    if (!node.is_object() || node.empty()) {
      node = json{{"_object", true}, {"_writable", writable}, {"_timestamp", ts_}};
    }
  }

  // Splits at the last dot: everything before it becomes the parent object, created on demand, and
  // the part after it becomes the leaf name. Writing a leaf that already exists replaces it whole.
  // That is how a later call such as NATEnabled false overrides the value set by ipConnection.
  void leaf(const std::string& path, json value, std::string type, bool writable) {
    auto dot = path.rfind('.');
    json& parent = object(path.substr(0, dot));
    if (type.empty()) {
      // Every number defaults to xsd:unsignedInt, so negative or signed values such as the RSSI
      // -52 or lease times must pass "xsd:int" explicitly.
      type = value.is_boolean() ? "xsd:boolean" : value.is_number() ? "xsd:unsignedInt" : "xsd:string";
    }
    parent[path.substr(dot + 1)] = json{{"_object", false}, {"_writable", writable}, {"_value", std::move(value)},
                                        {"_type", type}, {"_timestamp", ts_}};
  }

  json doc_;
  std::string ts_;
};

// The fields every WAN connection of these makers reports; extras come from the caller.
struct WAN {
  // Filled by aggregate initialisation in declaration order. For example, {"4_OTHER_B_VID_300",
  // "Connected", "", "", "OTHER", "IP_Bridged", true, false} sets enable to true and nat to false.
  std::string name, status, ip, username, service, connectionType = "IP_Routed";
  bool enable = true, nat = true;
  int vlan = 0;
};

// Writes the PPP leaves under path. Password is always written as "", whatever the WAN holds. An
// empty ip empties the remote address and DNS servers. Any status other than exactly "Connected"
// gives an authentication error and zero uptime.
void pppConnection(Builder& b, const std::string& path, const WAN& w) {
  b.rw(path + ".Enable", w.enable);
  b.rw(path + ".Name", w.name);
  b.rw(path + ".Username", w.username);
  b.rw(path + ".Password", "");
  b.rw(path + ".ConnectionType", w.connectionType);
  b.ro(path + ".ConnectionStatus", w.status);
  b.ro(path + ".ExternalIPAddress", w.ip);
  b.ro(path + ".RemoteIPAddress", w.ip.empty() ? "" : "100.64.0.1");
  b.rw(path + ".NATEnabled", w.nat);
  b.ro(path + ".TransportType", "PPPoE");
  b.rw(path + ".MaxMRUSize", 1492);
  b.ro(path + ".LastConnectionError", w.status == "Connected" ? "ERROR_NONE" : "ERROR_AUTHENTICATION_FAILURE");
  b.ro(path + ".Uptime", w.status == "Connected" ? 86211 : 0);
  b.ro(path + ".DNSServers", w.ip.empty() ? "" : "198.51.100.53,198.51.100.54");
}

// Writes the IP connection leaves under path. An empty ip, as on bridged connections, also empties
// the mask, gateway and DNS. Uptime is nonzero only for status "Connected".
void ipConnection(Builder& b, const std::string& path, const WAN& w) {
  b.rw(path + ".Enable", w.enable);
  b.rw(path + ".Name", w.name);
  b.rw(path + ".ConnectionType", w.connectionType);
  b.ro(path + ".ConnectionStatus", w.status);
  b.rw(path + ".AddressingType", "DHCP");
  b.ro(path + ".ExternalIPAddress", w.ip);
  b.ro(path + ".SubnetMask", w.ip.empty() ? "" : "255.255.255.0");
  b.ro(path + ".DefaultGateway", w.ip.empty() ? "" : "10.20.30.1");
  b.rw(path + ".NATEnabled", w.nat);
  b.ro(path + ".DNSServers", w.ip.empty() ? "" : "10.20.0.53");
  b.ro(path + ".Uptime", w.status == "Connected" ? 86190 : 0);
}

// Creates both connection tables under the device, even though the callers fill only one. The
// other table therefore exists with no instances. The returned path is relative, ready to extend
// with ".WANPPPConnection.N".
std::string connectionDevice(Builder& b, int cd) {
  std::string p = "WANDevice.1.WANConnectionDevice." + std::to_string(cd);
  b.object(p + ".WANPPPConnection");
  b.object(p + ".WANIPConnection");
  return p;
}

void wlan(Builder& b, int i, const std::string& ssid, const std::string& passphrase, int channel, bool enable = true) {
  std::string p = "LANDevice.1.WLANConfiguration." + std::to_string(i);
  // Instances numbered 5 or higher are treated as the 5 GHz radio, which picks the BSSID, the
  // Standard and the association count.
  bool five = i >= 5;
  b.rw(p + ".Enable", enable);
  b.ro(p + ".Status", enable ? "Up" : "Disabled");
  b.rw(p + ".SSID", ssid);
  b.ro(p + ".BSSID", five ? "A4:7C:C9:21:0E:15" : "A4:7C:C9:21:0E:11");
  b.rw(p + ".BeaconType", "WPAand11i");
  b.rw(p + ".IEEE11iAuthenticationMode", "PSKAuthentication");
  b.rw(p + ".IEEE11iEncryptionModes", "AESEncryption");
  b.rw(p + ".KeyPassphrase", passphrase);
  // The passphrase is written both on the radio and on its first pre-shared key, while
  // PreSharedKey itself is left "".
  b.rw(p + ".PreSharedKey.1.KeyPassphrase", passphrase);
  b.rw(p + ".PreSharedKey.1.PreSharedKey", "");
  b.rw(p + ".Channel", channel);
  b.rw(p + ".AutoChannelEnable", true);
  b.rw(p + ".SSIDAdvertisementEnabled", true);
  b.rw(p + ".Standard", five ? "a,n,ac" : "b,g,n");
  // A disabled radio reports 0 associations; an enabled one reports 1 on 5 GHz and 2 otherwise.
  b.ro(p + ".TotalAssociations", enable ? (five ? 1 : 2) : 0);
}

void host(Builder& b, int i, const std::string& name, const std::string& ip, const std::string& mac,
          const std::string& iface, const std::string& layer2, int lease) {
  std::string p = "LANDevice.1.Hosts.Host." + std::to_string(i);
  b.ro(p + ".Active", true);
  b.ro(p + ".HostName", name);
  b.ro(p + ".IPAddress", ip);
  b.ro(p + ".MACAddress", mac);
  b.ro(p + ".AddressSource", "DHCP");
  b.ro(p + ".InterfaceType", iface);
  b.ro(p + ".Layer2Interface", layer2);
  // Typed xsd:int explicitly rather than the unsigned default.
  b.ro(p + ".LeaseTimeRemaining", lease, "xsd:int");
}

// With ran true, ping and download hold finished results; with false, both are idle with zeroed
// counters and the zero dateTime. Upload is always idle. The ping state "Complete" and the
// transfer state "Completed" are spelled differently.
void diagnostics(Builder& b, bool ran) {
  b.rw("IPPingDiagnostics.DiagnosticsState", ran ? "Complete" : "None");
  b.rw("IPPingDiagnostics.Interface", "");
  b.rw("IPPingDiagnostics.Host", ran ? "198.51.100.10" : "");
  b.rw("IPPingDiagnostics.NumberOfRepetitions", 4);
  b.rw("IPPingDiagnostics.Timeout", 5000);
  b.rw("IPPingDiagnostics.DataBlockSize", 56);
  b.ro("IPPingDiagnostics.SuccessCount", ran ? 4 : 0);
  b.ro("IPPingDiagnostics.FailureCount", 0);
  b.ro("IPPingDiagnostics.AverageResponseTime", ran ? 12 : 0);
  b.ro("IPPingDiagnostics.MinimumResponseTime", ran ? 9 : 0);
  b.ro("IPPingDiagnostics.MaximumResponseTime", ran ? 17 : 0);
  b.rw("DownloadDiagnostics.DiagnosticsState", ran ? "Completed" : "None");
  b.rw("DownloadDiagnostics.DownloadURL", ran ? "http://10.20.0.10:8080/speedtest/download" : "");
  b.ro("DownloadDiagnostics.TestBytesReceived", ran ? 10485760 : 0);
  b.ro("DownloadDiagnostics.BOMTime", ran ? "2024-05-02T08:15:01.123456Z" : "0001-01-01T00:00:00Z", "xsd:dateTime");
  b.ro("DownloadDiagnostics.EOMTime", ran ? "2024-05-02T08:15:02.987654Z" : "0001-01-01T00:00:00Z", "xsd:dateTime");
  b.rw("UploadDiagnostics.DiagnosticsState", "None");
  b.rw("UploadDiagnostics.UploadURL", "");
  b.rw("UploadDiagnostics.TestFileLength", 0);
  b.ro("UploadDiagnostics.TotalBytesSent", 0);
  b.ro("UploadDiagnostics.BOMTime", "0001-01-01T00:00:00Z", "xsd:dateTime");
  b.ro("UploadDiagnostics.EOMTime", "0001-01-01T00:00:00Z", "xsd:dateTime");
}

// Full paths, unlike the relative paths the builder takes, because they are stored as values in
// LAN binding lists.
const std::string kLan1 = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.1";
const std::string kLan2 = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.2";
const std::string kWlan1 = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1";
const std::string kWlan5 = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.5";

// Internet runs over PPPoE on connection device 1 and the management connection over IP on device
// 2. There are two radios, three hosts and two ACL rules, and the diagnostics have already run.
json fiberhomeHG6145F() {
  Builder b({"FiberHome", "CCA4AF", "HG6145F", "FHTT9A3C7E21", "HG6145F", "RP2931", "WKE2.094.277A01", 93784s, 12s});
  std::string cd1 = connectionDevice(b, 1), cd2 = connectionDevice(b, 2);
  std::string ppp = cd1 + ".WANPPPConnection.1";
  pppConnection(b, ppp, {"1_INTERNET_R_VID_100", "Connected", "100.72.14.9", "user100231@isp.example.net", "INTERNET"});
  b.rw(ppp + ".AddressingType", "PPPoE");
  b.rw(ppp + ".VLANEnable", true);
  b.rw(ppp + ".VLANID", 100);
  b.rw(ppp + ".X_FH_ServiceList", "INTERNET");
  b.rw(ppp + ".X_FH_LanInterface", kLan1 + "," + kLan2 + "," + kWlan1 + "," + kWlan5);
  b.rw(ppp + ".X_FH_IPMode", "1");
  b.rw(ppp + ".X_FH_Priority", "0");
  b.rw(ppp + ".MaxMTUSize", 1492);
  b.rw(ppp + ".X_FH_SSID2G", "1");
  b.rw(ppp + ".X_FH_SSID5G", "5");
  b.rw(ppp + ".X_FH_WANIPMode", "");
  std::string ip = cd2 + ".WANIPConnection.1";
  ipConnection(b, ip, {"2_TR069_R_VID_200", "Connected", "10.20.30.41", "", "TR069"});
  b.rw(ip + ".VLANEnable", true);
  b.rw(ip + ".VLANID", 200);
  b.rw(ip + ".X_FH_ServiceList", "TR069");
  b.rw(ip + ".X_FH_IPMode", "1");
  // Replaces the NATEnabled true that ipConnection wrote from the WAN default.
  b.rw(ip + ".NATEnabled", false);
  wlan(b, 1, "FH-9A3C", "rumah-kita-2024", 6);
  wlan(b, 5, "FH-9A3C-5G", "rumah-kita-2024", 44);
  host(b, 1, "android-5c1e", "192.168.1.2", "5C:1E:2A:90:11:02", "802.11", kWlan1, 85210);
  host(b, 2, "macbook-73ad", "192.168.1.3", "F0:18:98:73:AD:40", "802.11", kWlan5, 71022);
  host(b, 3, "host-1d0c", "192.168.1.10", "00:E0:4C:1D:0C:77", "Ethernet", kLan1, 86400);
  b.rw("X_FH_ACL.Enable", "1");
  b.rw("X_FH_ACL.Rule.1.Direction", 0);
  b.rw("X_FH_ACL.Rule.1.Protocol", "TCP");
  b.rw("X_FH_ACL.Rule.1.Enable", "1");
  b.rw("X_FH_ACL.Rule.2.Direction", 1);
  b.rw("X_FH_ACL.Rule.2.Protocol", "ICMP");
  b.rw("X_FH_ACL.Rule.2.Enable", "0");
  diagnostics(b, true);
  return b.Take();
}

// The management connection comes first here, on device 1, with internet on device 2. This device
// informed three days ago, has a passphrase read back empty, and has empty host and ACL rule
// tables.
json fiberhomeAN5506() {
  Builder b({"FiberHome", "E067B3", "AN5506-04-F", "FHTT1B22D05F", "AN5506-04-F", "RP2616", "WKE2.134.285F1A", 4211s, 3 * 86400s});
  std::string cd1 = connectionDevice(b, 1), cd2 = connectionDevice(b, 2);
  std::string ip = cd1 + ".WANIPConnection.1";
  ipConnection(b, ip, {"1_TR069_R_VID_46", "Connected", "10.46.8.77", "", "TR069"});
  b.rw(ip + ".VLANEnable", true);
  b.rw(ip + ".VLANID", 46);
  b.rw(ip + ".X_FH_ServiceList", "TR069");
  b.rw(ip + ".X_FH_IPMode", "3");
  std::string ppp = cd2 + ".WANPPPConnection.1";
  pppConnection(b, ppp, {"2_INTERNET_R_VID_10", "Connected", "100.88.201.4", "user582113", "INTERNET"});
  b.rw(ppp + ".AddressingType", "PPPoE");
  b.rw(ppp + ".VLANEnable", true);
  b.rw(ppp + ".VLANID", 10);
  b.rw(ppp + ".X_FH_ServiceList", "INTERNET");
  b.rw(ppp + ".X_FH_LanInterface", kLan1);
  b.rw(ppp + ".MaxMTUSize", 1480);
  wlan(b, 1, "FiberHome-D05F", "", 11);
  // Creates the host table with no instances, so the object is present but empty.
  b.object("LANDevice.1.Hosts.Host");
  b.rw("X_FH_ACL.Enable", "0");
  b.object("X_FH_ACL.Rule");
  diagnostics(b, false);
  return b.Take();
}

// Adds the Huawei VLAN and service leaves to an existing connection. The priority is always 0 and
// IPv6 is always off.
void huaweiExtras(Builder& b, const std::string& path, int vlan, const std::string& service) {
  b.rw(path + ".X_HW_VLAN", vlan);
  b.rw(path + ".X_HW_PRI", 0);
  b.rw(path + ".X_HW_SERVICELIST", service);
  b.rw(path + ".X_HW_IPv4Enable", true);
  b.rw(path + ".X_HW_IPv6Enable", false);
}

void huaweiWLAN(Builder& b, int i, const std::string& ssid, int channel) {
  wlan(b, i, ssid, "", channel);  // Huawei reports passphrases as ""
  b.ro("LANDevice.1.WLANConfiguration." + std::to_string(i) + ".X_HW_RFBand", i >= 5 ? "5GHz" : "2.4GHz");
}

// Leaf names are joined without a dot, as in "X_HW_Security.AclServices.HTTPLanEnable". LAN access
// is enabled for every listed service except SamBa, and WAN access for none.
void huaweiACL(Builder& b, bool enable) {
  b.rw("X_HW_ACL.Enable", enable);
  for (const char* svc : {"HTTP", "TELNET", "SSH", "FTP", "SamBa"}) {
    b.rw(std::string("X_HW_Security.AclServices.") + svc + "LanEnable", std::string(svc) != "SamBa");
    b.rw(std::string("X_HW_Security.AclServices.") + svc + "WanEnable", false);
  }
}

json huaweiEG8145V5() {
  Builder b({"Huawei Technologies Co., Ltd", "00259E", "EG8145V5", "48575443C1D2E3F4", "EG8145V5",
             "V5R020C10S115", "39E7.A", 177412s, 25s});
  // Connection devices 1, 2 and 4 are created, leaving a gap at instance 3.
  std::string cd1 = connectionDevice(b, 1), cd2 = connectionDevice(b, 2), cd4 = connectionDevice(b, 4);
  std::string ppp = cd1 + ".WANPPPConnection.1";
  pppConnection(b, ppp, {"1_INTERNET_R_VID_100", "Connected", "100.73.2.118", "user204877@isp.example.net", "INTERNET"});
  huaweiExtras(b, ppp, 100, "INTERNET");
  for (const char* port : {"Lan1Enable", "Lan2Enable", "Lan3Enable", "Lan4Enable", "SSID1Enable", "SSID5Enable"}) {
    // These values are integers, so they are typed xsd:unsignedInt rather than boolean.
    b.rw(ppp + ".X_HW_LANBIND." + port, 1);
  }
  std::string tr069 = cd2 + ".WANIPConnection.1";
  ipConnection(b, tr069, {"2_TR069_R_VID_200", "Connected", "10.20.30.57", "", "TR069"});
  huaweiExtras(b, tr069, 200, "TR069");
  b.rw(tr069 + ".NATEnabled", false);
  std::string iptv = cd4 + ".WANIPConnection.1";
  // A bridged IPTV connection with no address, so its mask, gateway and DNS stay empty, and NAT is
  // off.
  ipConnection(b, iptv, {"4_OTHER_B_VID_300", "Connected", "", "", "OTHER", "IP_Bridged", true, false});
  huaweiExtras(b, iptv, 300, "OTHER");
  huaweiWLAN(b, 1, "Casa-6D98", 1);
  huaweiWLAN(b, 5, "Casa-6D98-5G", 36);
  host(b, 1, "android-a41f", "192.168.100.5", "A4:1F:72:0B:33:10", "802.11", "SSID1", 79120);
  host(b, 2, "host-88c2", "192.168.100.9", "88:C2:55:10:7E:21", "Ethernet", "LAN2", 84301);
  // Adds a leaf to host 1 after host() built it, since a later path only adds to objects that
  // already exist.
  b.ro("LANDevice.1.Hosts.Host.1.X_HW_RSSI", -52, "xsd:int");
  huaweiACL(b, false);
  diagnostics(b, true);
  b.ro("WANDevice.1.X_GponInterafceConfig.RXPower", "-19.10");
  b.ro("WANDevice.1.X_GponInterafceConfig.TXPower", "2.21");
  return b.Take();
}

// The PPP link is "Disconnected" with no address, so it reports an authentication error, zero
// uptime and empty remote and DNS values. Its uptime of 611s makes a recently booted unit.
json huaweiHG8245H5() {
  Builder b({"Huawei Technologies Co., Ltd", "E0247F", "HG8245H5", "HWTC7A81B2C9", "HG8245H5", "V3R017C10S126",
             "1AF3.A", 611s, 40s});
  std::string cd1 = connectionDevice(b, 1), cd2 = connectionDevice(b, 2);
  std::string tr069 = cd1 + ".WANIPConnection.1";
  ipConnection(b, tr069, {"1_TR069_R_VID_46", "Connected", "10.46.12.9", "", "TR069"});
  huaweiExtras(b, tr069, 46, "TR069");
  std::string ppp = cd2 + ".WANPPPConnection.1";
  pppConnection(b, ppp, {"2_INTERNET_R_VID_10", "Disconnected", "", "user771045", "INTERNET"});
  huaweiExtras(b, ppp, 10, "INTERNET");
  huaweiWLAN(b, 1, "HUAWEI-B2C9", 11);
  huaweiWLAN(b, 5, "HUAWEI-B2C9-5G", 149);
  b.object("LANDevice.1.Hosts.Host");
  huaweiACL(b, true);
  diagnostics(b, false);
  return b.Take();
}

// VLANEnable follows the VLAN id, so an id of 0 turns it off. The LAN list is stored as given, and
// may be "".
void zteExtras(Builder& b, const std::string& path, int vlan, const std::string& service, const std::string& lan) {
  b.rw(path + ".VLANEnable", vlan > 0);
  b.rw(path + ".VLANID", vlan);
  b.rw(path + ".X_CT-COM_ServiceList", service);
  b.rw(path + ".X_ZTE-COM_LanInterface", lan);
  b.rw(path + ".X_ZTE-COM_IPMode", "IPv4");
}

void zteACL(Builder& b, bool enable) {
  b.rw("X_CT-COM_ACL.Enable", enable);
  b.rw("Firewall.X_ZTE-COM_ServiceControl.IPV4ServiceControl.1.ServiceList", "HTTP,TELNET");
  b.rw("Firewall.X_ZTE-COM_ServiceControl.IPV4ServiceControl.1.Ingress", "LAN");
  b.rw("Firewall.X_ZTE-COM_ServiceControl.IPV4ServiceControl.1.Enable", true);
}

json zteF670L() {
  Builder b({"ZTE", "C0B101", "ZXHN F670L", "ZTEGC8F2A913", "ZXHN F670L", "V9.0.10P1N12", "V9.0", 50331s, 8s});
  std::string cd1 = connectionDevice(b, 1), cd2 = connectionDevice(b, 2);
  std::string ppp = cd1 + ".WANPPPConnection.1";
  pppConnection(b, ppp, {"INTERNET_R_VID_100", "Connected", "100.81.40.6", "user330918@isp.example.net", "INTERNET"});
  zteExtras(b, ppp, 100, "INTERNET", kLan1 + "," + kLan2 + "," + kWlan1);
  std::string tr069 = cd2 + ".WANIPConnection.1";
  ipConnection(b, tr069, {"TR069_R_VID_200", "Connected", "10.20.31.12", "", "TR069"});
  zteExtras(b, tr069, 200, "TR069", "");
  b.rw(tr069 + ".NATEnabled", false);
  wlan(b, 1, "ZTE-2A913", "selamat-datang-88", 6);
  // A disabled guest radio: index 2 is below 5, so it takes the 2.4 GHz values, reports status
  // "Disabled" and has 0 associations.
  wlan(b, 2, "ZTE-2A913-Guest", "", 6, false);
  wlan(b, 5, "ZTE-2A913-5G", "selamat-datang-88", 40);
  b.rw("LANDevice.1.WLANConfiguration.1.X_ZTE-COM_BandWidth", "Auto");
  host(b, 1, "android-77b0", "192.168.1.33", "74:D2:1D:77:B0:4E", "802.11", "SSID1", 43002);
  host(b, 2, "host-c4e9", "192.168.1.34", "C4:E9:84:11:52:09", "Ethernet", "LAN1", 60120);
  host(b, 3, "macbook-0aa1", "192.168.1.40", "3C:22:FB:0A:A1:6D", "802.11", "SSID5", 1000000);
  zteACL(b, false);
  diagnostics(b, true);
  return b.Take();
}

json zteF660() {
  // It last informed 2400s ago, after an uptime of 1201733s. Connection devices 1 and 3 are
  // created, leaving a gap at 2.
  Builder b({"ZTE", "34E0CF", "ZXHN F660", "ZTEGD0E4B765", "ZXHN F660", "V6.0.10P2T2", "V6.0", 1201733s, 2400s});
  std::string cd1 = connectionDevice(b, 1), cd3 = connectionDevice(b, 3);
  // This model numbers its first PPP connection 2.
  std::string ppp = cd1 + ".WANPPPConnection.2";
  pppConnection(b, ppp, {"INTERNET_TR069_R_VID_10", "Connected", "100.90.7.200", "user640075", "INTERNET_TR069"});
  zteExtras(b, ppp, 10, "INTERNET_TR069", kLan1 + "," + kWlan1);
  std::string iptv = cd3 + ".WANIPConnection.1";
  ipConnection(b, iptv, {"IPTV_B_VID_300", "Connected", "", "", "IPTV", "IP_Bridged", true, false});
  zteExtras(b, iptv, 300, "IPTV", kLan2);
  wlan(b, 1, "ZTE-B765", "", 1);
  wlan(b, 5, "ZTE-B765-5G", "", 36);
  host(b, 1, "host-e0b9", "192.168.1.101", "E0:B9:4D:20:19:AA", "Ethernet", "LAN2", 3600);
  zteACL(b, true);
  diagnostics(b, false);
  return b.Take();
}

}  // namespace

// Builds all six devices on each call in a fixed order. Their times are relative to the moment of
// the call.
std::vector<json> DemoDevices() {
  return {fiberhomeHG6145F(), fiberhomeAN5506(), huaweiEG8145V5(), huaweiHG8245H5(), zteF670L(), zteF660()};
}

}  // namespace acssim
