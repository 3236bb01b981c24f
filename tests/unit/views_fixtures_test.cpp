/*
 * Runs every device view over exported device documents loaded from the fixtures directory, one
 * test instance per file. For each file, Expected holds the WAN row IDs, the first row's VLAN, the
 * WiFi SSIDs, the ping state, the host count and the WLAN member count. The test checks each view
 * against these values, then confirms the views added members without altering any existing one.
 */
#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "views/device_service.hpp"

using views::DeviceService;

namespace {

json loadDevice(const std::string& name) {
  // The directory comes from the ACSGATE_DEVICE_FIXTURES_DIR definition. A missing file leaves the
  // text empty, and json::parse then throws.
  std::ifstream in(std::string(ACSGATE_DEVICE_FIXTURES_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

struct Expected {
  std::string file;
  std::vector<std::string> wanIDs;
  std::string firstVLAN;
  std::string ssid, ssid5G;
  std::string pingState;
  std::size_t hosts;
  std::int64_t totalWLAN;
  // Lets failure messages name the fixture file instead of printing every field.
  friend void PrintTo(const Expected& e, std::ostream* os) { *os << e.file; }
};

class ServicesFixtureViews : public testing::TestWithParam<Expected> {};

}  // namespace

// Real device exports: every view runs and reads the values the device reported.
TEST_P(ServicesFixtureViews, ViewsReadTheDocument) {
  const Expected& want = GetParam();
  json doc = loadDevice(want.file);
  // Copy taken before the views run, so the last loop can show each original top-level member
  // survives unchanged.
  const json original = doc;

  auto wans = DeviceService::ExtractWANs(doc);
  std::vector<std::string> ids;
  for (const auto& w : wans) ids.push_back(w.IndexID);
  EXPECT_EQ(ids, want.wanIDs);
  if (!wans.empty()) {
    EXPECT_EQ(wans[0].VLAN, want.firstVLAN);
    EXPECT_NE(wans[0].Status, "Offline");
    EXPECT_EQ(wans[0].NATEnabled, "Enabled");
  }

  auto acl = DeviceService::ExtractACLs(doc);
  EXPECT_EQ(acl.GlobalACLEnable, "0");
  EXPECT_TRUE(json(acl.Rules).is_null());

  EXPECT_EQ(views::ExtractHosts(doc).size(), want.hosts);
  EXPECT_EQ(DeviceService::CountWLANMembers(doc), want.totalWLAN);

  DeviceService::ExtractWiFi(doc);
  DeviceService::ExtractDiagnostics(doc);
  EXPECT_EQ(doc["_SSID"], want.ssid);
  EXPECT_EQ(doc["_SSID5G"], want.ssid5G);
  // Has5G is expected exactly when a 5 GHz SSID was reported.
  EXPECT_EQ(doc.contains("Has5G"), !want.ssid5G.empty());
  EXPECT_EQ(doc["_WLANList"].size(), 8u);
  EXPECT_EQ(doc["_PingState"], want.pingState);

  // The views add members at the top level and change nothing else.
  for (const auto& [key, value] : original.items()) EXPECT_EQ(doc[key], value) << key;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ServicesFixtureViews,
    testing::Values(
        Expected{"huawei-eg8145v5.json", {"ppp-1-1", "ip-2-1", "ppp-4-1", "ip-5-1"}, "1", "Casa-6D98",
                 "Casa-6D98-5G", "None", 0, 5},
        Expected{"huawei-eg8145x6.json", {"ppp-1-1"}, "10", "Apto-A0F1 2.4G", "Apto-A0F1 5.0G", "Complete", 3, 5},
        Expected{"zte-zxhn-h199a.json", {"ppp-1-2"}, "Not set", "Lar-2861", "Lar-2861-5G", "None", 0, 11},
        Expected{"nokia-g-1425g-a.json", {"ppp-1-1"}, "Not set", "Lar-87FA", "Lar-87FA-5G", "None", 1, 11},
        Expected{"tplink-xx230v.json", {}, "", "TP-Link_2EA7", "", "None", 0, 0}),
    [](const testing::TestParamInfo<Expected>& info) {
      // Test names must be identifiers, so the name is the file name up to its first dot with
      // hyphens made underscores; "a-b.json" becomes "a_b".
      std::string name = info.param.file.substr(0, info.param.file.find('.'));
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });
