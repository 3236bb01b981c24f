/*
 * Checks how a device id picks a vendor DeviceMapper and how that mapper turns a
 * WANProvisioningRequest into [name, value, xsd type] rows for a parameter write. ApplyAddDefaults
 * and ForEdit prepare a request for an add or an edit, and BuildConnectionParams prefixes each row
 * with a connection path taken from WANPath. MaskPassword produces a copy of such rows with
 * password values hidden.
 */
#include <gtest/gtest.h>

#include "provisioning/device_mapper.hpp"
#include "provisioning/wan_params.hpp"

namespace provisioning {
namespace {

// Each id carries one vendor mark, so these three return the FiberHome, Huawei and ZTE mappers.
const DeviceMapper& fiberhome() { return GetMapper("FHTT-0001"); }
const DeviceMapper& huawei() { return GetMapper("00259E-EG8145V5-48575443E38063E6"); }
const DeviceMapper& zte() { return GetMapper("ZTEGC1234"); }

// Case is ignored. "HWTC", "48575443" or "00259E" picks Huawei and is checked before "ZTE" (see
// "HWTC-ZTE"). Any other id with "ZTE" picks ZTE, and everything else, the empty id included,
// falls to FiberHome.
TEST(WanMapper, GetMapperChoosesByIdMarks) {
  struct Case {
    std::string id;
    std::string vendor;
  };
  const Case cases[] = {
      {"hwtc-1234", "Huawei"},        {"48575443ABCD", "Huawei"}, {"x-00259e-y", "Huawei"},
      {"HWTC-ZTE", "Huawei"},         {"ZTEGC1234", "ZTE"},       {"abc-zte-1", "ZTE"},
      {"", "FiberHome"},              {"ALCL12345", "FiberHome"}, {"FHTT0001", "FiberHome"},
      {"C0B101-ZXHN%20H199A-ZTEYK14DBH84956", "ZTE"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetMapper(c.id).Vendor(), c.vendor) << c.id;
}

// Paths are the same for every vendor and indices go in unchecked, so 0 and -1 appear as written;
// only the ACL enable path differs.
TEST(WanMapper, PathsAreSharedAndUnchecked) {
  for (const DeviceMapper* m : {&fiberhome(), &huawei(), &zte()}) {
    EXPECT_EQ(m->WANPath(3, 1), "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.3.WANPPPConnection.1");
    EXPECT_EQ(m->WANPath(0, -1), "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.0.WANPPPConnection.-1");
    EXPECT_EQ(m->WANRootPath(), "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.");
  }
  EXPECT_EQ(fiberhome().ACLGlobalEnablePath(), "InternetGatewayDevice.X_FH_ACL.Enable");
  EXPECT_EQ(huawei().ACLGlobalEnablePath(), "InternetGatewayDevice.X_HW_ACL.Enable");
  EXPECT_EQ(zte().ACLGlobalEnablePath(), "InternetGatewayDevice.X_CT-COM_ACL.Enable");
}

// Sets every optional field so each vendor's full row list shows up.
WANProvisioningRequest everyField() {
  WANProvisioningRequest r;
  r.Name = "inet";
  r.Username = "user1";
  r.Password = "secret";
  r.VLANID = 100;
  r.VLANEnable = true;
  r.NATEnabled = false;
  r.Enable = true;
  r.ServiceList = "INTERNET";
  r.ConnectionType = "PPPoE_Routed";
  r.AddressingType = "IPoE";
  r.LANInterface = std::vector<std::string>{"LAN1", "SSID5"};
  r.IPMode = "IPv4IPv6";
  r.Priority = "5";
  r.MTU = 1492;
  r.SSIDBinding2G = "ssid-a";
  r.SSIDBinding5G = "ssid-b";
  r.WANIPMode = "DHCP";
  return r;
}

// Comparing whole lists checks names, order, JSON kinds (true vs "true", 100 vs "100")
// and xsd types at once.
TEST(WanParams, EveryFieldPerMaker) {
  struct Case {
    const DeviceMapper* mapper;
    const char* expected;
  };
  // FiberHome sends all 17 fields, turning IPMode "IPv4IPv6" into "3" and LAN1/SSID5 into
  // LANDevice object paths. Huawei sends 9, with VLAN as X_HW_VLAN and the raw LAN names joined.
  // ZTE sends 10, with VLAN rows and converted LAN paths but no IP mode, priority, MTU, SSID or
  // WAN IP mode.
  const Case cases[] = {
      {&fiberhome(), R"([
        ["Name","inet","xsd:string"], ["Enable",true,"xsd:boolean"], ["Username","user1","xsd:string"],
        ["Password","secret","xsd:string"], ["NATEnabled",false,"xsd:boolean"],
        ["ConnectionType","PPPoE_Routed","xsd:string"], ["AddressingType","IPoE","xsd:string"],
        ["VLANEnable",true,"xsd:boolean"], ["VLANID",100,"xsd:unsignedInt"], ["X_FH_IPMode","3","xsd:string"],
        ["X_FH_ServiceList","INTERNET","xsd:string"],
        ["X_FH_LanInterface","InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.1,InternetGatewayDevice.LANDevice.1.WLANConfiguration.5","xsd:string"],
        ["X_FH_Priority","5","xsd:string"], ["MaxMTUSize",1492,"xsd:unsignedInt"],
        ["X_FH_SSID2G","ssid-a","xsd:string"], ["X_FH_SSID5G","ssid-b","xsd:string"],
        ["X_FH_WANIPMode","DHCP","xsd:string"]])"},
      {&huawei(), R"([
        ["Name","inet","xsd:string"], ["Enable",true,"xsd:boolean"], ["Username","user1","xsd:string"],
        ["Password","secret","xsd:string"], ["NATEnabled",false,"xsd:boolean"],
        ["ConnectionType","PPPoE_Routed","xsd:string"], ["X_HW_VLAN",100,"xsd:unsignedInt"],
        ["X_HW_SERVICELIST","INTERNET","xsd:string"], ["X_HW_LANBINDING","LAN1,SSID5","xsd:string"]])"},
      {&zte(), R"([
        ["Name","inet","xsd:string"], ["Enable",true,"xsd:boolean"], ["Username","user1","xsd:string"],
        ["Password","secret","xsd:string"], ["NATEnabled",false,"xsd:boolean"],
        ["ConnectionType","PPPoE_Routed","xsd:string"], ["VLANEnable",true,"xsd:boolean"],
        ["VLANID",100,"xsd:unsignedInt"], ["X_CT-COM_ServiceList","INTERNET","xsd:string"],
        ["X_ZTE-COM_LanInterface","InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.1,InternetGatewayDevice.LANDevice.1.WLANConfiguration.5","xsd:string"]])"},
  };
  // Add and edit give the same rows when every field is set, so the creation defaults only fill in
  // fields that are absent.
  for (bool isEdit : {false, true}) {
    auto req = everyField();
    req.IsEdit = isEdit;
    for (const auto& c : cases) {
      json got = c.mapper->BuildWANParams(req);
      EXPECT_EQ(got, json::parse(c.expected)) << c.mapper->Vendor() << " edit=" << isEdit << "\n" << got.dump();
      // Values keep their JSON kind, and no row carries a floating-point number.
      for (const auto& t : got) EXPECT_TRUE(t[1].is_boolean() || t[1].is_string() || t[1].is_number_integer());
    }
  }
}

TEST(WanParams, CreationDefaultsOnlyForFiberHomeAdds) {
  WANProvisioningRequest empty;
  // A FiberHome add with nothing set still gets ConnectionType IP_Routed and AddressingType PPPoE;
  // Huawei and ZTE add nothing, and an edit adds nothing for any vendor.
  EXPECT_EQ(fiberhome().BuildWANParams(empty),
            json::parse(R"([["ConnectionType","IP_Routed","xsd:string"],["AddressingType","PPPoE","xsd:string"]])"));
  EXPECT_EQ(huawei().BuildWANParams(empty), json::array());
  EXPECT_EQ(zte().BuildWANParams(empty), json::array());

  empty.IsEdit = true;
  for (const DeviceMapper* m : {&fiberhome(), &huawei(), &zte()}) EXPECT_EQ(m->BuildWANParams(empty), json::array());
}

// Present-but-empty and zero values are sent; only the guarded FiberHome rows skip them.
TEST(WanParams, PresentEmptyValuesAndGuards) {
  WANProvisioningRequest r;
  r.IsEdit = true;
  r.Name = "";
  r.Enable = false;
  r.VLANID = 0;
  r.Priority = "";
  r.MTU = 0;
  r.SSIDBinding2G = "";
  r.SSIDBinding5G = "";
  r.WANIPMode = "";
  r.IPMode = "";
  // FiberHome skips an empty Priority, SSID or WAN IP mode and an MTU of 0, but sends an empty
  // Name, a false Enable, VLAN 0 and an empty IP mode.
  EXPECT_EQ(fiberhome().BuildWANParams(r), json::parse(R"([
    ["Name","","xsd:string"], ["Enable",false,"xsd:boolean"], ["VLANID",0,"xsd:unsignedInt"],
    ["X_FH_IPMode","","xsd:string"]])"));
  EXPECT_EQ(huawei().BuildWANParams(r), json::parse(R"([
    ["Name","","xsd:string"], ["Enable",false,"xsd:boolean"], ["X_HW_VLAN",0,"xsd:unsignedInt"]])"));

  // A negative MTU is skipped like 0, while a negative VLAN is still sent as xsd:unsignedInt.
  r.MTU = -1;
  r.VLANID = -5;  // not range-tested: the device decides
  json fh = fiberhome().BuildWANParams(r);
  for (const auto& t : fh) EXPECT_NE(t[0], "MaxMTUSize");
  // With no service list or LAN set, VLANID is ZTE's last row.
  EXPECT_EQ(zte().BuildWANParams(r).back(), json::parse(R"(["VLANID",-5,"xsd:unsignedInt"])"));
}

TEST(WanParams, FiberHomeIPModeConversion) {
  // Only the exact, case-sensitive spellings convert (IPv4 to 1, IPv6 to 2, three dual-stack forms
  // to 3); anything else, padded text included, passes through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"IPv4", "1"}, {"IPv6", "2"}, {"IPv4IPv6", "3"}, {"IPv4&IPv6", "3"}, {"IPv4/IPv6", "3"},
      {"ipv4", "ipv4"}, {"1", "1"}, {"3", "3"}, {"IPV6", "IPV6"}, {" IPv4", " IPv4"},
  };
  for (const auto& [in, out] : cases) {
    WANProvisioningRequest r;
    r.IsEdit = true;
    r.IPMode = in;
    EXPECT_EQ(fiberhome().BuildWANParams(r), json::array({json::array({"X_FH_IPMode", out, "xsd:string"})})) << in;
  }
}

TEST(WanParams, LanInterfaceConversionPerMaker) {
  const std::string lan = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.";
  const std::string wlan = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.";
  struct Case {
    std::vector<std::string> entries;
    std::optional<std::string> fiberhome, zte, huawei;  // nullopt: no row
  };
  // FiberHome and ZTE keep only entries that convert and send no row when none do; Huawei always
  // joins the raw names. LAN9, SSID9, index 0, negatives, "WAN1", lowercase and overflowing
  // numbers are dropped, while leading zeros, "+" and duplicates are kept. ZTE also takes "LAN1x"
  // and "LAN 3", which FiberHome drops.
  const Case cases[] = {
      {{"LAN1", "SSID5", "WAN1", "LAN9"}, lan + "1," + wlan + "5", lan + "1," + wlan + "5", "LAN1,SSID5,WAN1,LAN9"},
      {{"LAN9"}, std::nullopt, std::nullopt, "LAN9"},
      {{}, std::nullopt, std::nullopt, ""},
      {{"LAN1x"}, std::nullopt, lan + "1", "LAN1x"},
      {{"LAN01", "SSID08"}, lan + "1," + wlan + "8", lan + "1," + wlan + "8", "LAN01,SSID08"},
      {{"SSID0", "SSID9", "LAN0", "LAN-1"}, std::nullopt, std::nullopt, "SSID0,SSID9,LAN0,LAN-1"},
      {{"LAN+2", "LAN 3", "SSID", "lan1"}, lan + "2", lan + "2," + lan + "3", "LAN+2,LAN 3,SSID,lan1"},
      {{"LAN2", "LAN2", "LAN99999999999999999999"}, lan + "2," + lan + "2", lan + "2," + lan + "2",
       "LAN2,LAN2,LAN99999999999999999999"},
  };
  // Returns the value of the first row with that name, or nullopt when the vendor sent no such
  // row.
  auto rowValue = [](const json& list, const std::string& name) -> std::optional<std::string> {
    for (const auto& t : list)
      if (t[0] == name) return t[1].get<std::string>();
    return std::nullopt;
  };
  for (const auto& c : cases) {
    WANProvisioningRequest r;
    r.IsEdit = true;
    r.LANInterface = c.entries;
    std::string label = json(c.entries).dump();
    EXPECT_EQ(rowValue(fiberhome().BuildWANParams(r), "X_FH_LanInterface"), c.fiberhome) << label;
    EXPECT_EQ(rowValue(zte().BuildWANParams(r), "X_ZTE-COM_LanInterface"), c.zte) << label;
    EXPECT_EQ(rowValue(huawei().BuildWANParams(r), "X_HW_LANBINDING"), c.huawei) << label;
  }
}

TEST(WanParams, AddListHasDefaultsUnderConnectionPath) {
  WANProvisioningRequest r;
  r.Password = "pw";
  const std::string path = huawei().WANPath(2, 1);
  // The add defaults fill Enable true, NATEnabled true and ConnectionType IP_Routed. Each name
  // gets the connection path and a dot, rows follow the mapper's order, and SetsIPRouted marks the
  // IP_Routed row.
  auto built = BuildConnectionParams(huawei(), path, ApplyAddDefaults(r));
  EXPECT_EQ(built.Params, json::parse(R"([
    ["InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1.Enable",true,"xsd:boolean"],
    ["InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1.Password","pw","xsd:string"],
    ["InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1.NATEnabled",true,"xsd:boolean"],
    ["InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1.ConnectionType","IP_Routed","xsd:string"]])"));
  EXPECT_TRUE(built.SetsIPRouted);

  // Explicit values survive the defaults, and an add is never an edit.
  r.Enable = false;
  r.ConnectionType = "PPPoE_Routed";
  r.IsEdit = true;
  // Explicit Enable and ConnectionType survive the defaults, IsEdit is cleared, and with
  // PPPoE_Routed SetsIPRouted stays false.
  auto prepared = ApplyAddDefaults(r);
  EXPECT_EQ(prepared.Enable, false);
  EXPECT_EQ(prepared.ConnectionType, "PPPoE_Routed");
  EXPECT_FALSE(prepared.IsEdit);
  EXPECT_FALSE(BuildConnectionParams(huawei(), path, prepared).SetsIPRouted);
}

TEST(WanParams, FiberHomeEditSendsOnlyWhatIsNamed) {
  WANProvisioningRequest r;
  r.Enable = false;
  // ForEdit keeps FiberHome's creation defaults out, so only the named Enable row is sent.
  auto built = BuildConnectionParams(fiberhome(), fiberhome().WANPath(0, 1), ForEdit(r));
  EXPECT_EQ(built.Params, json::parse(R"([
    ["InternetGatewayDevice.WANDevice.1.WANConnectionDevice.0.WANPPPConnection.1.Enable",false,"xsd:boolean"]])"));
  EXPECT_FALSE(built.SetsIPRouted);
}

TEST(WanParams, MaskPasswordMasksExactSuffixOnlyAndLeavesInputAlone) {
  json sent = json::parse(R"([
    ["a.Password","secret","xsd:string"], ["a.password","lower","xsd:string"],
    ["a.PasswordHint","hint","xsd:string"], ["a.Username","u","xsd:string"],
    ["b.X_Password",5,"xsd:unsignedInt"]])");
  json original = sent;
  // MaskPassword returns a changed copy and leaves its argument intact. Names ending in "Password"
  // (case-sensitive) get "***MASKED***" whatever the value's kind, "PasswordHint" and "password"
  // are left alone, and the type column is kept.
  json masked = MaskPassword(sent);
  EXPECT_EQ(sent, original);
  EXPECT_EQ(masked, json::parse(R"([
    ["a.Password","***MASKED***","xsd:string"], ["a.password","lower","xsd:string"],
    ["a.PasswordHint","hint","xsd:string"], ["a.Username","u","xsd:string"],
    ["b.X_Password","***MASKED***","xsd:unsignedInt"]])"));
}

}  // namespace
}  // namespace provisioning
