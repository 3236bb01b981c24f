/*
 * Checks ParseWANProvisioningRequest turning a JSON body into a request whose fields are optional:
 * absent and null leave a field unset, and a wrong kind fails with a message. It also checks
 * writing a request back to JSON through ToJSON or ordered_json conversion, which reads back to
 * the same request. ChangeRecord and CreateRecord copy request fields into log records as text.
 */
#include <gtest/gtest.h>

#include "provisioning/wan_log.hpp"
#include "provisioning/wan_request.hpp"

namespace provisioning {
namespace {

TEST(WanRequest, KeysMatchWithoutCaseAndUnknownKeysAreIgnored) {
  // Keys match without regard to case ("Vlan_Id", "LAN_INTERFACE"), and unknown keys are skipped
  // even with nested values; "serial" does not fill DeviceID, and IsEdit stays false.
  auto r = ParseWANProvisioningRequest(
      R"({"NAME":"inet","Vlan_Id":100,"LAN_INTERFACE":["LAN1"],"Enable":true,"serial":"ZTEG1","extra":{"x":[1]}})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->Name, "inet");
  EXPECT_EQ(r->VLANID, 100);
  EXPECT_EQ(r->LANInterface, std::vector<std::string>{"LAN1"});
  EXPECT_EQ(r->Enable, true);
  EXPECT_FALSE(r->Username.has_value());
  EXPECT_TRUE(r->DeviceID.empty());
  EXPECT_FALSE(r->IsEdit);
}

TEST(WanRequest, AbsentNullAndPresentEmptyAreDistinct) {
  // null leaves a field absent, while [], "", false and 0 are kept as present values.
  auto r = ParseWANProvisioningRequest(
      R"({"vlan_id":null,"lan_interface":[],"name":"","enable":false,"mtu":0,"nat_enabled":null})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_FALSE(r->VLANID.has_value());
  EXPECT_FALSE(r->NATEnabled.has_value());
  ASSERT_TRUE(r->LANInterface.has_value());
  EXPECT_TRUE(r->LANInterface->empty());
  EXPECT_EQ(r->Name, "");
  EXPECT_EQ(r->Enable, false);
  EXPECT_EQ(r->MTU, 0);
}

TEST(WanRequest, OnlyTheFirstValueIsReadAndLaterDuplicateWins) {
  // Parsing stops after the first complete value, so the trailing text is never read. Of two keys
  // differing only in case, the later one wins, and a bare null body gives the default request.
  auto r = ParseWANProvisioningRequest(R"({"name":"a","NAME":"b"} this is not read {)");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->Name, "b");

  auto empty = ParseWANProvisioningRequest("null");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, WANProvisioningRequest{});
}

TEST(WanRequest, RejectsMalformedBodiesAndWrongKinds) {
  // Rejected bodies include empty or blank text, unfinished or trailing-comma objects, and
  // top-level values that are not objects. Integer fields need a JSON integer with no fraction or
  // exponent (1e2 fails) that fits in int64. Booleans must be booleans, strings must be strings,
  // and lan_interface must be a flat list of strings.
  const char* bodies[] = {
      "",
      "   ",
      "{",
      R"({"name":"a",})",
      "[]",
      R"("text")",
      "42",
      R"({"vlan_id":"100"})",
      R"({"vlan_id":1.5})",
      R"({"vlan_id":1e2})",
      R"({"vlan_id":9223372036854775808})",
      R"({"mtu":true})",
      R"({"enable":"true"})",
      R"({"enable":1})",
      R"({"name":5})",
      R"({"password":{}})",
      R"({"lan_interface":"LAN1"})",
      R"({"lan_interface":["LAN1",2]})",
      R"({"LAN_interface":[["LAN1"]]})",
  };
  for (const char* body : bodies) {
    auto r = ParseWANProvisioningRequest(body);
    EXPECT_FALSE(r.has_value()) << "accepted: " << body;
    if (!r) {
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

TEST(WanRequest, IntegerLimitsAreKept) {
  // Both ends of the int64 range are kept exactly.
  auto r = ParseWANProvisioningRequest(R"({"vlan_id":-9223372036854775808,"mtu":9223372036854775807})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->VLANID, INT64_MIN);
  EXPECT_EQ(r->MTU, INT64_MAX);
}

TEST(WanRequest, JSONFormHasPresentFieldsInDeclaredOrder) {
  WANProvisioningRequest r;
  r.DeviceID = "dev-1";
  r.IsEdit = true;
  r.WANIPMode = "DHCP";
  r.Name = "";
  r.VLANID = 0;
  r.Enable = false;
  r.LANInterface = std::vector<std::string>{};
  // Absent fields, DeviceID and IsEdit are left out and key order follows the declaration; an
  // empty lan_interface list is also omitted, unlike "", 0 and false.
  EXPECT_EQ(ToJSON(r).dump(), R"({"name":"","vlan_id":0,"enable":false,"wan_ip_mode":"DHCP"})");

  r.LANInterface = std::vector<std::string>{"LAN1", "SSID5"};
  r.Password = "pw";
  // Converting to ordered_json gives the same keys in the same order as ToJSON.
  ordered_json j = r;
  EXPECT_EQ(j.dump(),
            R"({"name":"","password":"pw","vlan_id":0,"enable":false,"lan_interface":["LAN1","SSID5"],"wan_ip_mode":"DHCP"})");

  // What is written reads back as the same request (the caller-set fields aside).
  auto back = ParseWANProvisioningRequest(j.dump());
  ASSERT_TRUE(back.has_value());
  // DeviceID and IsEdit never come from the body, so they are copied over before comparing.
  back->DeviceID = r.DeviceID;
  back->IsEdit = r.IsEdit;
  EXPECT_EQ(*back, r);
}

TEST(WanRequest, LogRecordsCarryRequestFields) {
  const auto now = std::chrono::system_clock::now();
  // Absent request fields become empty strings, the indices are stored as given (-1 included), and
  // CreatedAt stays at the epoch while UpdatedAt is now.
  auto none = ChangeRecord("dev-1", 0, -1, WANProvisioningRequest{}, "EDIT", "UNVERIFIED", now);
  EXPECT_EQ(none.DeviceID, "dev-1");
  EXPECT_EQ(none.WANConnectionIndex, 0);
  EXPECT_EQ(none.PPPConnectionIndex, -1);
  EXPECT_EQ(none.Username, "");
  EXPECT_EQ(none.VLANID, "");
  EXPECT_EQ(none.ServiceList, "");
  EXPECT_EQ(none.LANInterface, "");
  EXPECT_EQ(none.Action, "EDIT");
  EXPECT_EQ(none.Status, "UNVERIFIED");
  EXPECT_EQ(none.UpdatedAt, now);
  EXPECT_EQ(none.CreatedAt, std::chrono::system_clock::time_point{});

  WANProvisioningRequest r;
  r.Username = "u";
  r.Password = "never logged";
  r.VLANID = -7;
  r.ServiceList = "INTERNET";
  r.LANInterface = std::vector<std::string>{"LAN1", "", "SSID9"};  // as received: no conversion
  // CreateRecord fixes Action CREATE and Status SUCCESS and sets both times to now. VLAN -7 is
  // written as the text "-7", and the LAN list is joined with commas, keeping the empty entry.
  auto created = CreateRecord("dev-2", 3, 2, r, now);
  EXPECT_EQ(created.WANConnectionIndex, 3);
  EXPECT_EQ(created.PPPConnectionIndex, 2);
  EXPECT_EQ(created.Username, "u");
  EXPECT_EQ(created.VLANID, "-7");
  EXPECT_EQ(created.ServiceList, "INTERNET");
  EXPECT_EQ(created.LANInterface, "LAN1,,SSID9");
  EXPECT_EQ(created.Action, "CREATE");
  EXPECT_EQ(created.Status, "SUCCESS");
  EXPECT_EQ(created.CreatedAt, now);
  EXPECT_EQ(created.UpdatedAt, now);
}

}  // namespace
}  // namespace provisioning
