// The FiberHome driver's decisions from one document, the driver choice and nodeExists.
#include <gtest/gtest.h>

#include <sstream>

#include "drivers/modem_driver.hpp"

namespace drivers {
namespace {

// A document whose WAN table holds the given relative nodes: "3" makes an empty slot 3,
// "3.WANPPPConnection.2" an empty connection, "3.WANPPPConnection.2.Username=u" a value.
json wanDoc(std::initializer_list<std::string> nodes) {
  // Each entry is split at '=' and then at '.', building nested objects:
  // "3.WANPPPConnection.2.Username=u" sets
  // table["3"]["WANPPPConnection"]["2"]["Username"]["_value"] to "u".
  json doc = json::object();
  json& table = doc["InternetGatewayDevice"]["WANDevice"]["1"]["WANConnectionDevice"];
  table = json::object();
  for (const std::string& entry : nodes) {
    auto eq = entry.find('=');
    std::stringstream parts(entry.substr(0, eq));
    json* node = &table;
    std::string seg;
    while (std::getline(parts, seg, '.')) {
      node = &(*node)[seg];
      // operator[] inserts a null for a new key; turning it into an object lets the next segment
      // index into it and leaves an empty slot as {}.
      if (node->is_null()) *node = json::object();
    }
    if (eq != std::string::npos) (*node)["_value"] = entry.substr(eq + 1);
  }
  return doc;
}

TEST(FiberHomeDriver, FirstSearchTakesTheHighestExistingFreeSlot) {
  struct Case {
    const char* label;
    json doc;
    std::optional<std::int64_t> first, second;
  };
  // first is the result of FindFreeSlot with true, second with false. With true, a connection
  // holding any value, such as Enable alone, marks its slot as used; with false, only a non-empty
  // Username does. Only PPP connection indexes 1 to 8 are inspected, and none of these cases
  // returns slot 1.
  const Case cases[] = {
      {"slots 2 to 8 all empty: the highest, where the generic flow takes 2",
       wanDoc({"1", "2", "3", "4", "5", "6", "7", "8"}), 8, 8},
      {"missing slots are skipped", wanDoc({"1", "2", "4"}), 4, 4},
      {"only slot 1", wanDoc({"1", "1.WANPPPConnection.1.Username=mgmt"}), std::nullopt, std::nullopt},
      {"Enable alone: used for the first search, free for the second",
       wanDoc({"1", "3.WANPPPConnection.1.Enable=true"}), std::nullopt, 3},
      {"a Username anywhere in 1..8 uses the slot",
       wanDoc({"2", "3.WANPPPConnection.8.Username=u", "4.WANPPPConnection.1.Username=v"}), 2, 2},
      {"index 9 is not looked at", wanDoc({"5.WANPPPConnection.9.Username=u"}), 5, 5},
      {"an empty Username is unset", wanDoc({"6.WANPPPConnection.1.Username="}), 6, 6},
      {"IP connections do not count", wanDoc({"7.WANIPConnection.1.Username=ip"}), 7, 7},
      {"no WAN table", json::object(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fiberhome::FindFreeSlot(c.doc, true), c.first) << c.label;
    EXPECT_EQ(fiberhome::FindFreeSlot(c.doc, false), c.second) << c.label;
  }
}

TEST(FiberHomeDriver, PPPIndexIsTheHighestExistingWithoutUsername) {
  // When the slot is missing or has no PPP connection, the answer is 1; otherwise it is the
  // highest existing index whose Username is unset.
  EXPECT_EQ(fiberhome::ChoosePPPIndex(wanDoc({"3"}), 3), 1);
  EXPECT_EQ(fiberhome::ChoosePPPIndex(json::object(), 3), 1);
  EXPECT_EQ(fiberhome::ChoosePPPIndex(wanDoc({"3.WANPPPConnection.1.Username=a", "3.WANPPPConnection.2"}), 3), 2);
  // A new instance with default values (Enable) but no user is the one to fill.
  EXPECT_EQ(fiberhome::ChoosePPPIndex(
                wanDoc({"3.WANPPPConnection.2", "3.WANPPPConnection.4.Enable=false", "3.WANPPPConnection.5.Username=b"}), 3),
            4);
  // When every connection has a Username, the answer falls back to 1; connections in another slot
  // (slot 4 when asking about 3) are not looked at.
  EXPECT_EQ(fiberhome::ChoosePPPIndex(wanDoc({"3.WANPPPConnection.1.Username=a"}), 3), 1);
  EXPECT_EQ(fiberhome::ChoosePPPIndex(wanDoc({"4.WANPPPConnection.6"}), 3), 1);
}

TEST(FiberHomeDriver, ParameterListIsFixedWithStringValues) {
  const std::string t = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.8.WANPPPConnection.1";
  provisioning::WANProvisioningRequest empty;
  // With nothing set, the list has eight entries with these defaults and no VLANID.
  EXPECT_EQ(fiberhome::BuildParams(t, empty), json::parse(R"([
    [")" + t + R"(.X_FH_IPMode","1","xsd:string"],
    [")" + t + R"(.X_FH_ServiceList","INTERNET","xsd:string"],
    [")" + t + R"(.X_FH_LanInterface","","xsd:string"],
    [")" + t + R"(.ConnectionType","PPPoE_Routed","xsd:string"],
    [")" + t + R"(.Enable","true","xsd:boolean"],
    [")" + t + R"(.NATEnabled","true","xsd:boolean"],
    [")" + t + R"(.Username","","xsd:string"],
    [")" + t + R"(.Password","","xsd:string"]])"));

  provisioning::WANProvisioningRequest full;
  full.IPMode = "IPv6";
  full.ServiceList = "";
  // The expected mapping: "SSID1" becomes "WLAN1", "SSID5" "WLAN0" and "SSID6" "WLAN6"; "SSID7",
  // lower-case "ssid2", "LAN2" and the empty name pass unchanged, and the comma join leaves a
  // trailing comma.
  full.LANInterface = std::vector<std::string>{"SSID1", "SSID5", "LAN2", "SSID7", "ssid2", "SSID6", ""};
  full.ConnectionType = "IP_Routed";
  full.Enable = false;
  full.NATEnabled = false;
  full.Username = "user@isp";
  full.Password = "pw";
  full.VLANID = 0;
  full.Name = "ignored";
  full.MTU = 1492;
  auto p = fiberhome::BuildParams(t, full);
  ASSERT_EQ(p.size(), 9u);
  EXPECT_EQ(p[0][1], "IPv6");  // no code conversion here, unlike the generic set
  // An empty ServiceList falls back to INTERNET, and the next check shows ConnectionType always
  // sent as PPPoE_Routed; Name and MTU are not sent.
  EXPECT_EQ(p[1][1], "INTERNET");
  EXPECT_EQ(p[2][1], "WLAN1,WLAN0,LAN2,SSID7,ssid2,WLAN6,");
  EXPECT_EQ(p[3][1], "PPPoE_Routed");
  EXPECT_EQ(p[4][1], "false");
  EXPECT_EQ(p[5][1], "false");
  EXPECT_EQ(p[7][1], "pw");
  // A set VLANID, even 0, adds a ninth entry typed xsd:unsignedInt.
  EXPECT_EQ(p[8], json::array({t + ".VLANID", "0", "xsd:unsignedInt"}));
}

TEST(ModemDrivers, ChoiceIsAnExactMatchOfTheMakerName) {
  const std::pair<const char*, const char*> cases[] = {
      {"ZTE", "ZTEDriver"},
      {"ZTE Corporation", "ZTEDriver"},
      {"ZTE CORPORATION", "FiberHomeDriver"},
      {"HUAWEI", "HuaweiDriver"},
      {"Huawei", "HuaweiDriver"},
      {"Huawei Technologies Co., Ltd", "HuaweiDriver"},
      {"huawei", "FiberHomeDriver"},
      {"Huawei ", "FiberHomeDriver"},
      {"FiberHome", "FiberHomeDriver"},
      {"", "FiberHomeDriver"},
  };
  // Matching is case-sensitive and exact, so "ZTE CORPORATION", "huawei", a trailing space and an
  // empty maker all fall to the FiberHome driver.
  for (const auto& [maker, driver] : cases) EXPECT_EQ(GetDriver(maker).Name(), driver) << maker;
}

TEST(ModemDrivers, NodeExistsWalksObjectsOnly) {
  json doc = json::parse(R"({"A":{"B":{"_value":"x"},"C":5,"D":null}})");
  EXPECT_TRUE(nodeExists(doc, "A"));
  EXPECT_TRUE(nodeExists(doc, "A.B"));
  EXPECT_TRUE(nodeExists(doc, "A.B._value"));
  EXPECT_TRUE(nodeExists(doc, "A.C"));  // the last value may be of any kind
  EXPECT_TRUE(nodeExists(doc, "A.D"));
  EXPECT_FALSE(nodeExists(doc, "A.C.x"));
  EXPECT_FALSE(nodeExists(doc, "A.E"));
  // An empty path segment, an empty path and a non-object root all give false.
  EXPECT_FALSE(nodeExists(doc, "A."));
  EXPECT_FALSE(nodeExists(doc, ""));
  EXPECT_FALSE(nodeExists(json::array(), "A"));
}

}  // namespace
}  // namespace drivers
