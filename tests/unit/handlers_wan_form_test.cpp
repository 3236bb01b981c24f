// What the device-wide WAN routes read from a form.
#include <gtest/gtest.h>

#include "handlers/wan_device_handler.hpp"

namespace handlers {
namespace {

// Wraps ordered key/value pairs in a web::Form, keeping repeated keys in order, which the
// duplicate-field and multi-value LAN checks below depend on.
web::Form form(std::vector<std::pair<std::string, std::string>> entries) { return web::Form{std::move(entries)}; }

TEST(WANDeviceForm, FieldRules) {
  // Only the new_-prefixed fields are read: name, addressing_type and vlan_enable are in the form
  // but Name and AddressingType stay absent in want.
  auto full = WANRequestFromForm(form({{"new_username", "u"},
                                       {"new_password", "p"},
                                       {"new_vlan", "100"},
                                       {"new_service_list", "INTERNET"},
                                       {"new_ip_mode", "IPv4"},
                                       {"new_connection_type", "IP_Routed"},
                                       {"new_enable", "on"},
                                       {"new_nat", "1"},
                                       {"new_lan_interface", "LAN1"},
                                       {"new_lan_interface", ""},
                                       {"new_lan_interface", "SSID1"},
                                       {"new_priority", "3"},
                                       {"new_mtu", "1492"},
                                       {"new_ssid_2g", "1"},
                                       {"new_ssid_5g", "5"},
                                       {"new_wan_ip_mode", "dhcp"},
                                       {"name", "not settable"},
                                       {"addressing_type", "IPoE"},
                                       {"vlan_enable", "true"}}),
                                 WANFormKind::Change);
  provisioning::WANProvisioningRequest want;
  want.Username = "u";
  want.Password = "p";
  want.VLANID = 100;
  // VLANEnable comes from a Change form with a valid new_vlan, not from the vlan_enable field; the
  // Add case "100" below sets VLANID alone.
  want.VLANEnable = true;
  want.ServiceList = "INTERNET";
  want.IPMode = "IPv4";
  want.ConnectionType = "IP_Routed";
  // "on" turns Enable on; the table below shows "true" does too, while "1" and "TRUE" give false,
  // so the match is exact and case-sensitive.
  want.Enable = true;
  want.NATEnabled = true;
  // Every new_lan_interface value is kept in form order, the empty one included, unlike scalar
  // fields where an empty value counts as absent.
  want.LANInterface = std::vector<std::string>{"LAN1", "", "SSID1"};
  want.Priority = "3";
  want.MTU = 1492;
  want.SSIDBinding2G = "1";
  want.SSIDBinding5G = "5";
  want.WANIPMode = "dhcp";
  EXPECT_EQ(full, want);

  // Empty values are absent; only the first value of a field counts.
  auto empty = WANRequestFromForm(form({{"new_username", ""}, {"new_username", "second"}, {"new_enable", ""}}),
                                  WANFormKind::Change);
  // The first username is empty, so Username stays absent and the later "second" is not used; the
  // empty new_enable leaves Enable absent.
  EXPECT_EQ(empty, provisioning::WANProvisioningRequest{});
  // No LAN field gives nullopt, but one empty entry gives a one-element list holding "", so
  // present-but-empty is kept apart from absent.
  EXPECT_FALSE(WANRequestFromForm(form({}), WANFormKind::Add).LANInterface.has_value());
  EXPECT_EQ(WANRequestFromForm(form({{"new_lan_interface", ""}}), WANFormKind::Add).LANInterface,
            std::vector<std::string>{""});

  struct Case {
    const char* field;
    const char* value;
    WANFormKind kind;
    provisioning::WANProvisioningRequest want;
  };
  // Builds a default request and applies one edit, so each case names only the fields it expects
  // to be set.
  auto req = [](auto set) {
    provisioning::WANProvisioningRequest r;
    set(r);
    return r;
  };
  // VLAN text must be a whole integer, with a leading "+" allowed ("+7" gives 7). MTU must be a
  // positive integer: 0, -5 and 1.5 leave it absent, while 1 is kept.
  const Case cases[] = {
      {"new_vlan", "-", WANFormKind::Change, {}},
      {"new_vlan", "10a", WANFormKind::Change, {}},
      {"new_vlan", "100", WANFormKind::Add, req([](auto& r) { r.VLANID = 100; })},
      {"new_vlan", "+7", WANFormKind::Change, req([](auto& r) { r.VLANID = 7; r.VLANEnable = true; })},
      {"new_enable", "true", WANFormKind::Add, req([](auto& r) { r.Enable = true; })},
      {"new_enable", "1", WANFormKind::Add, req([](auto& r) { r.Enable = false; })},
      {"new_enable", "TRUE", WANFormKind::Add, req([](auto& r) { r.Enable = false; })},
      {"new_nat", "true", WANFormKind::Add, req([](auto& r) { r.NATEnabled = true; })},
      {"new_nat", "on", WANFormKind::Add, req([](auto& r) { r.NATEnabled = true; })},
      {"new_nat", "0", WANFormKind::Add, req([](auto& r) { r.NATEnabled = false; })},
      {"new_mtu", "0", WANFormKind::Add, {}},
      {"new_mtu", "-5", WANFormKind::Add, {}},
      {"new_mtu", "1.5", WANFormKind::Add, {}},
      {"new_mtu", "1", WANFormKind::Add, req([](auto& r) { r.MTU = 1; })},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WANRequestFromForm(form({{c.field, c.value}}), c.kind), c.want) << c.field << "=" << c.value;
}

// A non-empty conn takes wan and conn as given, reading non-numbers as 1 and ignoring the path.
// Otherwise a non-empty path supplies both indices, even over wan. The last WANConnectionDevice
// and the last IP or PPP connection marker win, and a missing or non-numeric index is 1. If conn
// and path are both empty, the result is nullopt.
TEST(WANDeviceForm, ConnectionIndices) {
  struct Case {
    const char *wan, *conn, *path;
    std::optional<std::pair<std::int64_t, std::int64_t>> want;
  };
  const std::string root = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.";
  const Case cases[] = {
      {"2", "x", "", std::pair{2, 1}},
      {"y", "3", "ignored.WANConnectionDevice.7", std::pair{1, 3}},
      {"2", "", "", std::nullopt},
      {"", "", "", std::nullopt},
      {"", "", "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.3.WANIPConnection.2.", std::pair{3, 2}},
      {"2", "", "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.4.WANPPPConnection.5", std::pair{4, 5}},
      {"", "", "WANConnectionDevice.x.WANPPPConnection", std::pair{1, 1}},
      {"", "", "WANConnectionDevice.2.WANConnectionDevice.6.WANIPConnection.3.WANPPPConnection.4", std::pair{6, 4}},
  };
  for (const auto& c : cases) {
    auto got = ConnectionIndicesFrom(c.wan, c.conn, c.path);
    // ASSERT ends the test when presence differs, so got-> and c.want-> are only read when both
    // hold values.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.wan << "|" << c.conn << "|" << c.path;
    if (got) {
      EXPECT_EQ(got->wan, c.want->first) << c.path;
      EXPECT_EQ(got->connection, c.want->second) << c.path;
    }
  }
}

TEST(WANDeviceForm, FailedStatusFitsTheLogColumn) {
  // The status is "FAILED: " followed by the error, cut to 50 characters.
  EXPECT_EQ(FailedStatus("short"), "FAILED: short");
  const std::string longError = "Step 5: SetParameterValues failed - SetParameterValues failed with status 500";
  // The prefix (8) plus this 78-character ASCII error is 86, so only the first 50 characters
  // remain.
  EXPECT_EQ(FailedStatus(longError), ("FAILED: " + longError).substr(0, 50));
  // Fifty characters, not fifty bytes, and never half a character.
  std::string accented;
  // Each "é" is two bytes in UTF-8. The prefix's 8 characters plus 42 of them make 50 characters
  // (92 bytes); a 50-byte cut would keep only 21.
  for (int i = 0; i < 60; ++i) accented += "é";
  std::string want = "FAILED: ";
  for (int i = 0; i < 42; ++i) want += "é";
  EXPECT_EQ(FailedStatus(accented), want);
}

}  // namespace
}  // namespace handlers
