/*
 * Exercises the WiFi, diagnostics, ACL and WLAN-count views of DeviceService on small documents
 * built with Doc. ExtractWiFi and ExtractDiagnostics write underscore-prefixed members into the
 * document they are given. ReadWiFi, ExtractACLs and CountWLANMembers return values instead. The
 * tests pin which parameters feed each member, the order fallbacks are tried, the placeholders
 * written when nothing was reported, and how non-object documents are treated.
 */
#include <gtest/gtest.h>

#include "views/device_service.hpp"
#include "views_test_doc.hpp"

using views::DeviceService;
using services_test::Doc;

namespace {

const std::string kWLAN = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.";
// Placeholder written for the 2.4 GHz SSID and password when the device reported neither.
const std::string kNotFetched = "(Belum ditarik dari Modem)";

// The table ExtractWiFi writes when no WLAN instance was reported: eight rows indexed "1" to "8"
// with every field empty.
json emptyWLANList() {
  json list = json::array();
  for (int i = 1; i <= 8; ++i)
    list.push_back({{"Index", std::to_string(i)}, {"Enable", ""}, {"Status", ""}, {"SSID", ""}, {"Password", ""},
                    {"SSIDAdvertisementEnabled", ""}});
  return list;
}

// Takes the document by value, so each test sees the added members without touching its input.
json withWiFi(json doc) {
  DeviceService::ExtractWiFi(doc);
  return doc;
}

}  // namespace

TEST(ServicesWiFiView, NoWiFiDataGivesPlaceholdersAndEightEmptyRows) {
  // TR-098 without WLAN and TR-181 without its two fallback parameters read alike.
  for (const json& doc : {json::object(), Doc({{"Device.WiFi.SSID.2.SSID", "other"}})}) {
    json out = withWiFi(doc);
    EXPECT_EQ(out["_SSID"], kNotFetched);
    EXPECT_EQ(out["_WIFIPassword"], kNotFetched);
    EXPECT_EQ(out["_SSID5G"], "");
    EXPECT_FALSE(out.contains("_WIFIPassword5G"));
    EXPECT_FALSE(out.contains("Has5G"));
    // 5 GHz gets an empty SSID and no password or Has5G member, unlike the placeholders for 2.4
    // GHz.
    EXPECT_EQ(out["_WLANList"], emptyWLANList());
  }
}

TEST(ServicesWiFiView, TR181DeviceFillsTheFirstNetworkOnly) {
  // Only SSID.1 and AccessPoint.1 are read from the TR-181 form. SSID.5 does not become the 5 GHz
  // network, and the table stays empty because it reads TR-098 paths only.
  json out = withWiFi(Doc({
      {"Device.WiFi.SSID.1.SSID", "TP-Link_2EA7"},
      {"Device.WiFi.AccessPoint.1.Security.KeyPassphrase", "pass181"},
      {"Device.WiFi.SSID.5.SSID", "not read"},
  }));
  EXPECT_EQ(out["_SSID"], "TP-Link_2EA7");
  EXPECT_EQ(out["_WIFIPassword"], "pass181");
  EXPECT_EQ(out["_SSID5G"], "");
  EXPECT_FALSE(out.contains("Has5G"));
  EXPECT_EQ(out["_WLANList"], emptyWLANList());
}

TEST(ServicesWiFiView, PassphraseFallbackOrder) {
  struct Case {
    std::vector<std::pair<std::string, json>> params;
    std::string want;
  };
  // For _WIFIPassword an empty text counts as missing. KeyPassphrase wins, then PreSharedKey, then
  // the TR-181 AccessPoint.1 passphrase; with none of them non-empty, the placeholder is written.
  const Case cases[] = {
      {{{kWLAN + "1.PreSharedKey.1.KeyPassphrase", "kp"}, {kWLAN + "1.PreSharedKey.1.PreSharedKey", "psk"}}, "kp"},
      {{{kWLAN + "1.PreSharedKey.1.KeyPassphrase", ""}, {kWLAN + "1.PreSharedKey.1.PreSharedKey", "psk"}}, "psk"},
      {{{kWLAN + "1.PreSharedKey.1.PreSharedKey", "psk"}, {"Device.WiFi.AccessPoint.1.Security.KeyPassphrase", "x"}},
       "psk"},
      {{{kWLAN + "1.PreSharedKey.1.KeyPassphrase", ""}, {"Device.WiFi.AccessPoint.1.Security.KeyPassphrase", "tr181"}},
       "tr181"},
      {{{kWLAN + "1.PreSharedKey.1.KeyPassphrase", ""}}, kNotFetched},
  };
  for (const auto& c : cases) {
    json out = withWiFi(Doc(c.params));
    EXPECT_EQ(out["_WIFIPassword"], c.want) << json(c.params).dump();
    // The table reads TR-098 only, with the same KeyPassphrase-then-PreSharedKey order.
    std::string tr098 = c.want == "kp" || c.want == "psk" ? c.want : "";
    EXPECT_EQ(out["_WLANList"][0]["Password"], tr098) << json(c.params).dump();
  }
}

TEST(ServicesWiFiView, FiveGigahertzMembers) {
  struct Case {
    std::vector<std::pair<std::string, json>> params;
    json ssid5G, password5G, has5G;  // null: member absent
  };
  // WLAN instance 5 is read as the 5 GHz network, and _SSID5G is always written. Has5G appears
  // only when that SSID is non-empty. _WIFIPassword5G appears only when one of the two key fields
  // holds text, as the second case shows with an empty SSID and a key.
  const Case cases[] = {
      {{{kWLAN + "5.SSID", "Casa-5G"}}, "Casa-5G", nullptr, true},
      {{{kWLAN + "5.SSID", ""}, {kWLAN + "5.PreSharedKey.1.KeyPassphrase", "k5"}}, "", "k5", nullptr},
      {{{kWLAN + "5.SSID", "Casa-5G"}, {kWLAN + "5.PreSharedKey.1.PreSharedKey", "p5"}}, "Casa-5G", "p5", true},
      {{{kWLAN + "5.SSID", "Casa-5G"},
        {kWLAN + "5.PreSharedKey.1.KeyPassphrase", ""},
        {kWLAN + "5.PreSharedKey.1.PreSharedKey", ""}},
       "Casa-5G", nullptr, true},
  };
  for (const auto& c : cases) {
    json out = withWiFi(Doc(c.params));
    std::string label = json(c.params).dump();
    EXPECT_EQ(out["_SSID5G"], c.ssid5G) << label;
    EXPECT_EQ(out.contains("_WIFIPassword5G") ? out["_WIFIPassword5G"] : json(nullptr), c.password5G) << label;
    EXPECT_EQ(out.contains("Has5G") ? out["Has5G"] : json(nullptr), c.has5G) << label;
    // No placeholder for 5 GHz, but the 2.4 GHz network still gets its own.
    EXPECT_EQ(out["_SSID"], kNotFetched) << label;
  }
}

TEST(ServicesWiFiView, TableReadsEachInstanceInDeclaredOrder) {
  // Parameters are listed out of order to show the table is filled by instance number. Instance 9
  // lies outside the eight rows and is dropped.
  json doc = Doc({
      {kWLAN + "1.SSID", "Casa"},
      {kWLAN + "3.Enable", true},
      {kWLAN + "3.Status", "Up"},
      {kWLAN + "3.SSID", "Guest"},
      {kWLAN + "3.PreSharedKey.1.KeyPassphrase", "guestpass"},
      {kWLAN + "3.SSIDAdvertisementEnabled", false},
      {kWLAN + "9.SSID", "out of range"},
  });
  auto wifi = DeviceService::ReadWiFi(doc);
  ASSERT_EQ(wifi.WLANList.size(), 8u);
  EXPECT_EQ(wifi.SSID, "Casa");
  EXPECT_EQ(wifi.WLANList[0].SSID, "Casa");
  // Booleans become "true" and "false", and each row writes its keys in this fixed order.
  EXPECT_EQ(ordered_json(wifi.WLANList[2]).dump(),
            R"({"Index":"3","Enable":"true","Status":"Up","SSID":"Guest","Password":"guestpass",)"
            R"("SSIDAdvertisementEnabled":"false"})");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(wifi.WLANList[i].Index, std::to_string(i + 1));
  EXPECT_EQ(wifi.WLANList[7].SSID, "");
}

TEST(ServicesWiFiView, WritesReplaceMembersAndOnlyObjectsCarryThem) {
  json doc = Doc({{kWLAN + "1.SSID", "Casa"}});
  // Stale members of any kind are overwritten, not merged.
  doc["_SSID"] = "stale";
  doc["_WLANList"] = "stale";
  DeviceService::ExtractWiFi(doc);
  EXPECT_EQ(doc["_SSID"], "Casa");
  EXPECT_EQ(doc["_WLANList"].size(), 8u);
  EXPECT_TRUE(doc.contains("InternetGatewayDevice"));

  // A null document is filled as an object, so both views' members land in it.
  json null;
  DeviceService::ExtractWiFi(null);
  DeviceService::ExtractDiagnostics(null);
  EXPECT_EQ(null["_SSID"], kNotFetched);
  EXPECT_EQ(null["_PingState"], "None");

  // Arrays, strings and numbers are left exactly as they were, without throwing.
  for (json odd : {json::array({1}), json("text"), json(3)}) {
    json before = odd;
    EXPECT_NO_THROW(DeviceService::ExtractWiFi(odd));
    EXPECT_NO_THROW(DeviceService::ExtractDiagnostics(odd));
    EXPECT_EQ(odd, before);
  }
}

TEST(ServicesDiagnosticsView, StatesAndResults) {
  json never = json::object();
  DeviceService::ExtractDiagnostics(never);
  // Never-run diagnostics write "None" for the ping and download states but an empty upload state,
  // and empty ping results.
  EXPECT_EQ(never, json({{"_PingState", "None"}, {"_PingHost", ""}, {"_PingAvg", ""}, {"_PingSuccess", ""},
                         {"_PingFail", ""}, {"_DLState", "None"}, {"_ULState", ""}}));

  json ran = Doc({
      {"InternetGatewayDevice.IPPingDiagnostics.DiagnosticsState", "Complete"},
      {"InternetGatewayDevice.IPPingDiagnostics.Host", "8.8.8.8"},
      {"InternetGatewayDevice.IPPingDiagnostics.AverageResponseTime", 12},
      {"InternetGatewayDevice.IPPingDiagnostics.SuccessCount", 4},
      {"InternetGatewayDevice.IPPingDiagnostics.FailureCount", 1000000},
      {"InternetGatewayDevice.DownloadDiagnostics.DiagnosticsState", "Requested"},
      {"InternetGatewayDevice.UploadDiagnostics.DiagnosticsState", "Error_Timeout"},
      {"Device.IP.Diagnostics.IPPing.DiagnosticsState", "ignored"},
  });
  // Only the InternetGatewayDevice diagnostics objects are read, so the TR-181 ping state is
  // ignored. Counts go through the shared text form, so 1000000 reads "1e+06".
  DeviceService::ExtractDiagnostics(ran);
  EXPECT_EQ(ran["_PingState"], "Complete");
  EXPECT_EQ(ran["_PingHost"], "8.8.8.8");
  EXPECT_EQ(ran["_PingAvg"], "12");
  EXPECT_EQ(ran["_PingSuccess"], "4");
  EXPECT_EQ(ran["_PingFail"], "1e+06");
  EXPECT_EQ(ran["_DLState"], "Requested");
  EXPECT_EQ(ran["_ULState"], "Error_Timeout");
}

TEST(ServicesACLView, SwitchAndRules) {
  const std::string acl = "InternetGatewayDevice.X_FH_ACL.";
  struct Case {
    std::vector<std::pair<std::string, json>> params;
    std::string enable;
    ordered_json rules;
  };
  // An empty or missing global Enable reads "0", and no rules give a null list. In the third case,
  // rules come out sorted by instance number, with device values as text (true as "true", 1 as
  // "1") and missing fields empty. Rule 3, which has no Direction, and rule 9 are left out.
  const Case cases[] = {
      {{}, "0", nullptr},
      {{{acl + "Enable", ""}, {acl + "Rule.1.Protocol", "TCP"}}, "0", nullptr},
      {{{acl + "Enable", true},
        {acl + "Rule.5.Direction", "In"},
        {acl + "Rule.5.Enable", 1},
        {acl + "Rule.3.Protocol", "UDP"},
        {acl + "Rule.3.Enable", true},
        {acl + "Rule.2.Direction", "Out"},
        {acl + "Rule.2.Protocol", "TCP"},
        {acl + "Rule.9.Direction", "In"}},
       "true",
       ordered_json::parse(R"([{"Index":"2","Direction":"Out","Protocol":"TCP","Enable":""},
                               {"Index":"5","Direction":"In","Protocol":"","Enable":"1"}])")},
  };
  for (const auto& c : cases) {
    auto view = DeviceService::ExtractACLs(Doc(c.params));
    EXPECT_EQ(view.GlobalACLEnable, c.enable) << json(c.params).dump();
    // Comparing ordered_json dumps checks both the key order and the null form of an empty list.
    EXPECT_EQ(ordered_json(view.Rules).dump(), c.rules.dump()) << json(c.params).dump();
  }
}

TEST(ServicesCounters, TotalWLANCountsEveryMemberOfTheNode) {
  auto wlanNode = [](json node) {
    return json{{"InternetGatewayDevice", {{"LANDevice", {{"1", {{"WLANConfiguration", std::move(node)}}}}}}}};
  };
  // Attribute keys stored beside the instances of a node.
  json attrs = {{"_object", true}, {"_writable", false}, {"_timestamp", "2023-03-28T15:43:35.106Z"}};
  json fourInstances = attrs;
  json twoInstances = attrs;
  for (const char* i : {"1", "2", "3", "4"}) fourInstances[i] = json::object();
  for (const char* i : {"1", "5"}) twoInstances[i] = json::object();

  // Every key of the WLANConfiguration node is counted, attributes included: four instances plus
  // three attribute keys give 7, and two plus three give 5. A non-object node, a LANDevice array,
  // a TR-181 document or a non-object document each give 0.
  const std::pair<json, std::int64_t> cases[] = {
      {wlanNode(fourInstances), 7},
      {wlanNode(twoInstances), 5},
      {wlanNode(json::object()), 0},
      {wlanNode("not an object"), 0},
      {wlanNode(json::array({1, 2, 3})), 0},
      {json{{"InternetGatewayDevice", {{"LANDevice", json::array()}}}}, 0},
      {Doc({{"Device.WiFi.SSID.1.SSID", "x"}}), 0},
      {json::array(), 0},
      {json(nullptr), 0},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(DeviceService::CountWLANMembers(doc), want) << doc.dump();
}
