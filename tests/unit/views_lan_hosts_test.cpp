/*
 * Checks ExtractHosts, which turns the TR-098 LAN host table of a device document into LANHost
 * rows. It also covers the JSON form of those rows and the toString text form used for their
 * fields. An empty result serializes as null through NullableList, and rows serialize with
 * snake_case keys in a fixed order. Reading cached JSON back throws on damaged entries.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "views/lan_host.hpp"
#include "views_test_doc.hpp"

using views::ExtractHosts;
using views::LANHost;
using views::NullableList;
using services_test::Doc;

namespace {

const std::string kHost = "InternetGatewayDevice.LANDevice.1.Hosts.Host.";

// Places any value as the Host node of LANDevice.1, so malformed tables can be built directly.
json hostTable(json host) {
  return json{{"InternetGatewayDevice", {{"LANDevice", {{"1", {{"Hosts", {{"Host", std::move(host)}}}}}}}}}};
}

}  // namespace

TEST(ServicesLANHosts, MissingOrMalformedTablesGiveNull) {
  // None of these gives a row: missing or non-object tables, a TR-181 host table, and instances
  // whose MACAddress is absent, empty, null or a bare null, or whose node is not an object.
  // Attribute keys beside the instances are not taken for hosts.
  const json cases[] = {
      json::object(),
      json::array(),
      json(nullptr),
      Doc({{"Device.Hosts.Host.1.MACAddress", "aa:bb:cc:dd:ee:ff"}}),
      hostTable("not an object"),
      hostTable(json::array({json{{"MACAddress", "aa:bb:cc:dd:ee:ff"}}})),
      json{{"InternetGatewayDevice", {{"LANDevice", {{"1", {{"Hosts", 5}}}}}}}},
      // Instances without a usable MAC address are left out.
      hostTable({{"_object", true},
                 {"_writable", false},
                 {"_timestamp", "2023-03-28T15:43:35.106Z"},
                 {"1", {{"HostName", {{"_value", "no-mac"}}}}},
                 {"2", {{"MACAddress", {{"_value", ""}}}}},
                 {"3", {{"MACAddress", {{"_value", nullptr}}}}},
                 {"4", {{"MACAddress", nullptr}}},
                 {"5", "not a node"}}),
  };
  for (const json& doc : cases) {
    auto rows = ExtractHosts(doc);
    EXPECT_TRUE(rows.empty()) << doc.dump();
    // An empty list serializes as null rather than an empty array.
    EXPECT_TRUE(json(rows).is_null());
  }
}

TEST(ServicesLANHosts, FieldTextsFromLeavesAndBareValues) {
  json doc = Doc({
      {kHost + "1.MACAddress", "3c:06:30:8d:a4:e2"},
      {kHost + "1.Active", true},
      {kHost + "1.IPAddress", "192.168.18.7"},
      {kHost + "1.AddressSource", "DHCP"},
      {kHost + "1.InterfaceType", "802.11"},
      {kHost + "1.Layer2Interface", "InternetGatewayDevice.LANDevice.1.WLANConfiguration.5"},
      {kHost + "1.LeaseTimeRemaining", 3600},
      {kHost + "1.AckTime", 1000000},
  });
  auto& host = doc["InternetGatewayDevice"]["LANDevice"]["1"]["Hosts"]["Host"]["1"];
  // A leaf with no _value yields a non-empty text of the node itself, as the _writable check below
  // shows.
  host["HostName"] = json{{"_object", false}, {"_writable", false}};  // known name, value never fetched
  host["DeviceType"] = "phone";                                       // a bare value, not a leaf node

  auto rows = ExtractHosts(doc);
  ASSERT_EQ(rows.size(), 1u);
  const LANHost& h = rows[0];
  EXPECT_EQ(h.MACAddress, "3c:06:30:8d:a4:e2");
  EXPECT_EQ(h.Active, "true");
  EXPECT_EQ(h.IPAddress, "192.168.18.7");
  EXPECT_EQ(h.LeaseTimeRemaining, "3600");
  // Numbers use the shared exponent rule: 3600 stays plain, while 1000000 becomes "1e+06".
  EXPECT_EQ(h.AckTime, "1e+06");
  EXPECT_EQ(h.DeviceType, "phone");
  EXPECT_FALSE(h.HostName.empty());
  EXPECT_NE(h.HostName.find("_writable"), std::string::npos);

  // Every key is written, in declared order, empty or not.
  LANHost sparse;
  sparse.MACAddress = "aa";
  EXPECT_EQ(ordered_json(sparse).dump(),
            R"({"active":"","host_name":"","ip_address":"","mac_address":"aa","address_source":"",)"
            R"("interface_type":"","layer2_interface":"","device_type":"","lease_time_remaining":"","ack_time":""})");
}

TEST(ServicesLANHosts, EveryInstanceWithAMACAddressIsARow) {
  json doc = Doc({
      {kHost + "1.MACAddress", "aa:aa:aa:aa:aa:01"},
      {kHost + "2.HostName", "no-mac"},
      {kHost + "10.MACAddress", "aa:aa:aa:aa:aa:10"},
      {kHost + "3.MACAddress", "aa:aa:aa:aa:aa:03"},
  });
  std::vector<std::string> macs;
  for (const auto& h : ExtractHosts(doc)) macs.push_back(h.MACAddress);
  // Row order is not pinned, so the MACs are sorted before comparing. Instance 2 has no MAC and
  // yields no row.
  std::sort(macs.begin(), macs.end());
  EXPECT_EQ(macs, (std::vector<std::string>{"aa:aa:aa:aa:aa:01", "aa:aa:aa:aa:aa:03", "aa:aa:aa:aa:aa:10"}));
}

TEST(ServicesLANHosts, CachedFormReadsBack) {
  NullableList<LANHost> rows(2);
  rows[0].Active = "true";
  rows[0].HostName = "android-2c6c";
  rows[0].MACAddress = "ee:07:8a:bf:b3:02";
  rows[0].AckTime = "1e+06";
  rows[1].MACAddress = "3c:a3:7e:c6:f3:62";
  // Dumps and parses again to check that the cached text reads back into equal rows.
  auto back = json::parse(json(rows).dump()).get<NullableList<LANHost>>();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(json(back), json(rows));

  // A cached null reads back as an empty list.
  EXPECT_TRUE(json::parse("null").get<NullableList<LANHost>>().empty());

  // Damaged entries throw, so the reader falls back to the document.
  for (const char* bad : {R"({"active":""})", R"([{"active":""}])", R"([{"active":1,"host_name":"",)"
                          R"("ip_address":"","mac_address":"","address_source":"","interface_type":"",)"
                          R"("layer2_interface":"","device_type":"","lease_time_remaining":"","ack_time":""}])",
                          "[1]", R"("text")"}) {
    // The damaged cases are an object instead of an array, a row missing keys, active as a number,
    // a non-object element and a bare string.
    EXPECT_THROW(json::parse(bad).get<NullableList<LANHost>>(), json::exception) << bad;
  }
}

TEST(ServicesLANHosts, ToStringTextForms) {
  const std::pair<json, std::string> cases[] = {
      {nullptr, ""},           {"x", "x"},          {"", ""},
      {true, "true"},          {false, "false"},    {86400, "86400"},
      {0.5, "0.5"},            {123456, "123456"},  {1000000, "1e+06"},
      {1234567, "1.234567e+06"}, {0.00001, "1e-05"}, {-32, "-32"},
  };
  // Same exponent rule as the view fields: 123456 stays plain and 1234567 becomes "1.234567e+06".
  // Null gives empty text here, not "<nil>".
  for (const auto& [v, want] : cases) EXPECT_EQ(views::toString(v), want) << v.dump();
  // Arrays and objects produce some non-empty text; its exact form is not pinned.
  EXPECT_FALSE(views::toString(json::array()).empty());
  EXPECT_FALSE(views::toString(json::object()).empty());
}
