#pragma once
#include <cstdint>
#include <string>

#include "common/json_text.hpp"

namespace views {

// One WAN connection as the operator sees it. JSON keys are the field names, in this order.
struct WANConfig {
  std::string IndexName;        // "PPPoE (2.1)" / "IPoE (2.1)"
  std::string IndexID;          // "ppp-2-1" / "ip-2-1"
  std::string Path;             // the connection object path
  std::int64_t WanIndex = 0;    // WAN connection device (slot)
  std::int64_t ConnectionIndex = 0;
  std::string ConnectionType;   // "PPPoE" / "IPoE"
  std::string Enable;
  std::string NATEnabled;       // "Enabled", "Disabled" or "Unknown"
  std::string VLAN;             // or "Not set"
  std::string Username;
  std::string Password;
  std::string Status;
  std::string IP;
  std::string ServiceList;
  std::string IPMode;
  std::string LANInterface;     // short names, "LAN1,SSID5"
  std::string PackagingType;
  std::string Priority;
  std::string MTU;
  std::string SSIDBinding2G;
  std::string SSIDBinding5G;
  std::string WANIPMode;
  std::string AddressingType;
};

// One row of the fixed eight-instance WLAN table. Every member is always written.
struct WLANProfile {
  std::string Index;  // "1" to "8"
  std::string Enable;
  std::string Status;
  std::string SSID;
  std::string Password;
  std::string SSIDAdvertisementEnabled;
};

// One rule of the FiberHome ACL tree.
struct ACLRule {
  std::string Index;  // the rule's instance number, "1" to "8"
  std::string Direction;
  std::string Protocol;
  std::string Enable;
};

// Members in declared order; written into a json (std::map) object they come out sorted.
void to_json(ordered_json& j, const WANConfig& w);
void to_json(json& j, const WANConfig& w);
void to_json(ordered_json& j, const WLANProfile& p);
void to_json(json& j, const WLANProfile& p);
void to_json(ordered_json& j, const ACLRule& r);
void to_json(json& j, const ACLRule& r);

}  // namespace views
