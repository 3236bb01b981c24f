/*
 * Specifies ExtractWANs, which reads the WAN connections under WANDevice.1 of a TR-098 document
 * into WANConfig rows. It also covers the vendor fallback and binding helpers it uses. Each
 * qualifying PPP or IP connection instance becomes one row, ordered by slot and index. Device
 * values are turned to text, vendor parameters are tried in a fixed order, and placeholders fill
 * fields nothing was reported for. pppRowWith builds a one-row document so a test can vary a
 * single parameter.
 */
#include <gtest/gtest.h>

#include "views/device_service.hpp"
#include "views_test_doc.hpp"

using views::DeviceService;
using services_test::Doc;

namespace {

// Prefix of a connection-device slot; tests append the slot number, connection kind and index.
const std::string kCD = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.";

std::vector<std::string> indexIDs(const views::NullableList<views::WANConfig>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.IndexID);
  return ids;
}

// The one row of a document whose slot 1 PPP connection 1 holds `params` (relative names)
// plus a ConnectionStatus, so that it qualifies.
views::WANConfig pppRowWith(std::vector<std::pair<std::string, json>> params) {
  // ConnectionStatus alone qualifies a PPP connection, so the row exists whatever the case under
  // test sets.
  params.emplace_back(kCD + "1.WANPPPConnection.1.ConnectionStatus", "Connected");
  auto rows = DeviceService::ExtractWANs(Doc(std::move(params)));
  EXPECT_EQ(rows.size(), 1u);
  // Returns a default row when none came back, so the failed count check is reported without
  // indexing an empty list.
  return rows.empty() ? views::WANConfig{} : rows.front();
}

}  // namespace

TEST(ServicesWANView, DocumentsWithoutConnectionsGiveNull) {
  // None of these yields a row: non-object documents, TR-181 documents, non-object WANDevice or
  // slot tables, and connections outside WANDevice.1 or beyond the read range.
  const json cases[] = {
      json::object(),
      json(nullptr),
      json::array({1, 2}),
      json("InternetGatewayDevice"),
      Doc({{"Device.PPP.Interface.1.Username", "alice"}, {"Device.IP.Interface.1.Status", "Up"}}),
      json{{"InternetGatewayDevice", {{"WANDevice", "not an object"}}}},
      json{{"InternetGatewayDevice", {{"WANDevice", {{"1", {{"WANConnectionDevice", json::array({1})}}}}}}}},
      // Only WANDevice.1 is read; slot and index 9 are out of range.
      Doc({{"InternetGatewayDevice.WANDevice.2.WANConnectionDevice.1.WANIPConnection.1.Name", "3G"},
           {kCD + "9.WANPPPConnection.1.Username", "u"},
           {kCD + "1.WANPPPConnection.9.Username", "u"}}),
  };
  for (const json& doc : cases) {
    auto rows = DeviceService::ExtractWANs(doc);
    EXPECT_TRUE(rows.empty()) << doc.dump();
    // Both JSON forms serialize an empty list as null.
    EXPECT_TRUE(json(rows).is_null());
    EXPECT_TRUE(ordered_json(rows).is_null());
  }
}

TEST(ServicesWANView, PPPRowFromUsernameAloneWithPlaceholdersInDeclaredOrder) {
  auto rows = DeviceService::ExtractWANs(Doc({{kCD + "2.WANPPPConnection.1.Username", "alice"}}));
  ASSERT_EQ(rows.size(), 1u);
  // A lone Username qualifies a PPP row. Every unreported field gets its placeholder, and the ID
  // and name carry slot and index, so slot 2 index 1 gives ppp-2-1.
  EXPECT_EQ(ordered_json(rows).dump(), ordered_json::parse(R"J([{
    "IndexName": "PPPoE (2.1)", "IndexID": "ppp-2-1",
    "Path": "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1",
    "WanIndex": 2, "ConnectionIndex": 1, "ConnectionType": "PPPoE", "Enable": "",
    "NATEnabled": "Unknown", "VLAN": "Not set", "Username": "alice", "Password": "",
    "Status": "Offline", "IP": "Loading from CPE...", "ServiceList": "", "IPMode": "",
    "LANInterface": "", "PackagingType": "PPPoE", "Priority": "", "MTU": "",
    "SSIDBinding2G": "", "SSIDBinding5G": "", "WANIPMode": "", "AddressingType": ""}])J").dump());
}

TEST(ServicesWANView, IPRowCarriesFixedCredentialsAndDeviceValues) {
  // Instance 2 of slot 3, so IndexName, IndexID and Path can be checked to carry both numbers.
  const std::string ip = kCD + "3.WANIPConnection.2.";
  auto rows = DeviceService::ExtractWANs(Doc({
      {ip + "Name", "IPTV"},
      {ip + "ConnectionStatus", "Connected"},
      {ip + "Username", "ignored"},
      {ip + "Password", "ignored"},
      {ip + "Enable", true},
      {ip + "ExternalIPAddress", "10.0.0.2"},
      {ip + "MaxMTUSize", 1500},
      {ip + "X_FH_Priority", 0},
      {ip + "X_FH_SSID2G", "1"},
      {ip + "X_FH_SSID5G", ""},
      {ip + "X_FH_WANIPMode", "IPv4"},
      {ip + "X_FH_IPMode", "Route"},
      {ip + "AddressingType", "DHCP"},
  }));
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  EXPECT_EQ(r.IndexName, "IPoE (3.2)");
  EXPECT_EQ(r.IndexID, "ip-3-2");
  EXPECT_EQ(r.Path, kCD + "3.WANIPConnection.2");
  EXPECT_EQ(r.WanIndex, 3);
  EXPECT_EQ(r.ConnectionIndex, 2);
  EXPECT_EQ(r.ConnectionType, "IPoE");
  EXPECT_EQ(r.PackagingType, "IPoE");
  // IP rows show fixed texts for the credentials and ignore the device's Username and Password.
  EXPECT_EQ(r.Username, "Mode DHCP/Static IP");
  EXPECT_EQ(r.Password, "-");
  EXPECT_EQ(r.Enable, "true");
  EXPECT_EQ(r.Status, "Connected");
  EXPECT_EQ(r.IP, "10.0.0.2");
  EXPECT_EQ(r.MTU, "1500");
  // Numbers are turned to text, so priority 0 still shows "0" rather than a placeholder.
  EXPECT_EQ(r.Priority, "0");
  EXPECT_EQ(r.SSIDBinding2G, "1");
  EXPECT_EQ(r.SSIDBinding5G, "");
  EXPECT_EQ(r.WANIPMode, "IPv4");
  EXPECT_EQ(r.IPMode, "Route");
  EXPECT_EQ(r.AddressingType, "DHCP");
}

TEST(ServicesWANView, RowsComeSlotByIndexPPPBeforeIPAndOnlyQualifyingOnes) {
  // ConnectionStatus and Name qualify both kinds, while Username qualifies PPP only. Enable alone,
  // and here ExternalIPAddress alone on an IP connection, give no row. Order is slot, then index,
  // with PPP before IP at the same index; index 8 and slot 4 are still read.
  auto rows = DeviceService::ExtractWANs(Doc({
      {kCD + "3.WANIPConnection.8.Name", "last"},
      {kCD + "1.WANIPConnection.1.ConnectionStatus", "Connected"},
      {kCD + "1.WANPPPConnection.2.Name", "second"},
      {kCD + "1.WANPPPConnection.1.ConnectionStatus", "Connected"},
      {kCD + "2.WANPPPConnection.1.Enable", true},        // Enable alone: no row
      {kCD + "2.WANIPConnection.1.Username", "u"},        // Username does not qualify IP
      {kCD + "2.WANIPConnection.2.ExternalIPAddress", "1.2.3.4"},
      {kCD + "4.WANPPPConnection.5.Username", "bob"},
  }));
  EXPECT_EQ(indexIDs(rows), (std::vector<std::string>{"ppp-1-1", "ip-1-1", "ppp-1-2", "ip-3-8", "ppp-4-5"}));
}

TEST(ServicesWANView, NATEnabledIsComparedExactly) {
  // Only these exact texts and values map. "1", "true", true and 1 give Enabled, and their false
  // forms give Disabled. Anything else, including "TRUE", "yes", empty or 2, gives Unknown.
  const std::pair<json, std::string> cases[] = {
      {"1", "Enabled"},  {"true", "Enabled"},  {true, "Enabled"},   {1, "Enabled"},
      {"0", "Disabled"}, {"false", "Disabled"}, {false, "Disabled"}, {0, "Disabled"},
      {"TRUE", "Unknown"}, {"yes", "Unknown"},  {"", "Unknown"},      {2, "Unknown"},
  };
  for (const auto& [nat, want] : cases) {
    auto row = pppRowWith({{kCD + "1.WANPPPConnection.1.NATEnabled", nat}});
    EXPECT_EQ(row.NATEnabled, want) << nat.dump();
  }
  // An absent NATEnabled also reads Unknown.
  EXPECT_EQ(pppRowWith({}).NATEnabled, "Unknown");
}

TEST(ServicesWANView, RowsShowVendorValuesWithTheirReplacements) {
  const std::string p = kCD + "1.WANPPPConnection.1.";
  struct Case {
    std::vector<std::pair<std::string, json>> params;
    std::string vlan, serviceList, lanInterface;
  };
  // A missing VLAN reads Not set, while 0 stays "0". An uppercase X_HW_SERVICELIST is still read,
  // and a binding path ending in WLANConfiguration.5 shows as SSID5.
  const Case cases[] = {
      {{}, "Not set", "", ""},
      {{{p + "X_HW_VLAN", 100}}, "100", "", ""},
      // The first non-empty text wins and is then replaced: -1 hides the Huawei VLAN.
      {{{p + "VLANID", "-1"}, {p + "X_HW_VLAN", 100}}, "Not set", "", ""},
      {{{p + "X_CT-COM_VlanID", 0}}, "0", "", ""},
      {{{p + "X_HW_SERVICELIST", "INTERNET"}}, "Not set", "INTERNET", ""},
      {{{p + "X_HW_LANBINDING", "InternetGatewayDevice.LANDevice.1.WLANConfiguration.5"}}, "Not set", "", "SSID5"},
      // A binding stored without object paths has no instance numbers to show.
      {{{p + "X_FH_LanInterface", "LAN1,SSID1"}, {p + "X_CT_LanInterface", "x.WLANConfiguration.2"}}, "Not set", "",
       ""},
  };
  for (const auto& c : cases) {
    auto row = pppRowWith(c.params);
    std::string label = json(c.params).dump();
    EXPECT_EQ(row.VLAN, c.vlan) << label;
    EXPECT_EQ(row.ServiceList, c.serviceList) << label;
    EXPECT_EQ(row.LANInterface, c.lanInterface) << label;
  }
}

TEST(ServicesWANView, VendorFallbackOrder) {
  const std::string path = kCD + "1.WANIPConnection.1";
  using Fallback = std::string (*)(const json&, const std::string&);
  // Each list gives the parameter names in the order its helper tries them.
  const std::pair<Fallback, std::vector<std::string>> fallbacks[] = {
      {views::getMultiVendorVLAN, {"VLANID", "X_HW_VLAN", "X_CT_VlanID", "X_CT-COM_VlanID"}},
      {views::getMultiVendorServiceList,
       {"X_FH_ServiceList", "X_CT-COM_ServiceList", "X_CT_ServiceList", "X_HW_ServiceList", "X_HW_SERVICELIST"}},
      {views::getMultiVendorLanInterface,
       {"X_FH_LanInterface", "X_ZTE-COM_LanInterface", "X_CT-COM_LanInterface", "X_CT_LanInterface",
        "X_HW_LANBinding", "X_HW_LANBINDING"}},
  };
  for (const auto& [fallback, names] : fallbacks) {
    // With names k.. set, name k wins; an empty text at k hands over to k+1.
    for (std::size_t k = 0; k < names.size(); ++k) {
      std::vector<std::pair<std::string, json>> set, emptyFirst;
      // Every name from k on is set with its own name as value, so the returned text shows which
      // parameter won.
      for (std::size_t i = k; i < names.size(); ++i) set.emplace_back(path + "." + names[i], names[i]);
      emptyFirst = set;
      emptyFirst[0].second = "";
      EXPECT_EQ(fallback(Doc(set), path), names[k]);
      // Emptying name k hands over to name k+1. When k is the last name, nothing is left and the
      // result is empty.
      EXPECT_EQ(fallback(Doc(emptyFirst), path), k + 1 < names.size() ? names[k + 1] : "");
    }
    EXPECT_EQ(fallback(json::object(), path), "");
  }
}

TEST(ServicesWANView, PPPIPModePrefersFirstIPConnectionOfItsSlot) {
  const std::string ppp = kCD + "2.WANPPPConnection.3.";
  const std::string ip1 = kCD + "2.WANIPConnection.1.";
  struct Case {
    std::vector<std::pair<std::string, json>> params;
    std::string want;
  };
  // A PPP row takes X_FH_IPMode from WANIPConnection.1 of its own slot when that is non-empty, and
  // otherwise its own. Other IP instances and other slots are not consulted.
  const Case cases[] = {
      {{{ppp + "X_FH_IPMode", "own"}, {ip1 + "X_FH_IPMode", "slot"}}, "slot"},
      {{{ppp + "X_FH_IPMode", "own"}, {ip1 + "X_FH_IPMode", ""}}, "own"},
      {{{ppp + "X_FH_IPMode", "own"}, {kCD + "2.WANIPConnection.2.X_FH_IPMode", "other"}}, "own"},
      {{{ppp + "X_FH_IPMode", "own"}, {kCD + "1.WANIPConnection.1.X_FH_IPMode", "other slot"}}, "own"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto params = c.params;
    // Name qualifies the PPP connection, so each case yields exactly one row.
    params.emplace_back(ppp + "Name", "wan");
    auto rows = DeviceService::ExtractWANs(Doc(params));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].IPMode, c.want) << json(c.params).dump();
  }
}

TEST(ServicesWANView, PPPValuesPassThroughOrGetPlaceholders) {
  const std::string p = kCD + "1.WANPPPConnection.1.";
  // An empty Username becomes Unknown and an empty ExternalIPAddress the loading placeholder,
  // while the password passes through in clear.
  auto row = pppRowWith({{p + "Username", ""}, {p + "Password", "s3cret"}, {p + "ExternalIPAddress", ""}});
  EXPECT_EQ(row.Username, "Unknown");
  EXPECT_EQ(row.Password, "s3cret");
  EXPECT_EQ(row.IP, "Loading from CPE...");
  EXPECT_EQ(row.Status, "Connected");
}

TEST(ServicesWANView, UnexpectedValueKindsNeverThrow) {
  const std::string p = kCD + "1.WANPPPConnection.1.";
  json doc = Doc({{p + "Name", "wan"}});
  auto& conn = doc["InternetGatewayDevice"]["WANDevice"]["1"]["WANConnectionDevice"]["1"]["WANPPPConnection"]["1"];
  conn["Username"] = json{{"_object", false}};               // leaf without _value
  conn["VLANID"] = json::array({1, 2});                       // bare array
  conn["X_HW_LANBINDING"] = 42;                               // bare number
  conn["ExternalIPAddress"] = json{{"_value", json{{"a", 1}}}};  // object as value
  // A non-object slot is skipped rather than ending the scan.
  doc["InternetGatewayDevice"]["WANDevice"]["1"]["WANConnectionDevice"]["2"] = "garbage";
  views::NullableList<views::WANConfig> rows;
  ASSERT_NO_THROW(rows = DeviceService::ExtractWANs(doc));
  ASSERT_EQ(rows.size(), 1u);
  // A leaf without _value reads as empty and gets the Username placeholder. The bare array and the
  // object value show as their JSON text. The bare number in the binding has no object path, so it
  // gives no interface names.
  EXPECT_EQ(rows[0].Username, "Unknown");
  EXPECT_EQ(rows[0].VLAN, "[1,2]");
  EXPECT_EQ(rows[0].LANInterface, "");
  EXPECT_EQ(rows[0].IP, R"({"a":1})");
}

TEST(ServicesWANView, ExtractInterfaceNames) {
  // Entries are split on commas and trimmed, and blank ones are skipped. A dotted entry containing
  // LANEthernetInterfaceConfig becomes LAN plus its last segment, which may be empty. One
  // containing WLANConfiguration becomes SSID plus its last segment. Any other dotted entry keeps
  // its last two segments, so "A.B.C.7" gives "C.7", and entries without a dot, such as LAN1, are
  // dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.1,"
       "InternetGatewayDevice.LANDevice.1.WLANConfiguration.5",
       "LAN1,SSID5"},
      {"InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.3,   ,X.Y", "LAN3,X.Y"},
      {" InternetGatewayDevice.LANDevice.1.WLANConfiguration.2 ,\tLAN2", "SSID2"},
      {"LAN1,SSID1", ""},
      {",,,", ""},
      {"A.B.C.7", "C.7"},
      {"WLANConfigurationX.4,LANEthernetInterfaceConfigY.9", "SSID4,LAN9"},
      {"a.LANEthernetInterfaceConfig.", "LAN"},
  };
  for (const auto& [binding, want] : cases) EXPECT_EQ(views::extractInterfaceNames(binding), want) << binding;
}
