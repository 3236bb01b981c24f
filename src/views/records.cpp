/*
 * Serialises WAN rows, WLAN profiles and ACL rules to JSON. Each record type has one template
 * builder that writes the members in declared order. The two to_json overloads per type
 * instantiate that builder for ordered_json, which keeps the order, and for json, which sorts the
 * keys.
 */
#include "views/records.hpp"

namespace views {
namespace {

// A single template per record keeps the key sets of the json and ordered_json forms identical.
template <class J>
J wanConfigJSON(const WANConfig& w) {
  J j = J::object();
  j["IndexName"] = w.IndexName;
  j["IndexID"] = w.IndexID;
  j["Path"] = w.Path;
  // WanIndex and ConnectionIndex are written as JSON numbers; every other member is a string.
  j["WanIndex"] = w.WanIndex;
  j["ConnectionIndex"] = w.ConnectionIndex;
  j["ConnectionType"] = w.ConnectionType;
  j["Enable"] = w.Enable;
  j["NATEnabled"] = w.NATEnabled;
  j["VLAN"] = w.VLAN;
  j["Username"] = w.Username;
  j["Password"] = w.Password;
  j["Status"] = w.Status;
  j["IP"] = w.IP;
  j["ServiceList"] = w.ServiceList;
  j["IPMode"] = w.IPMode;
  j["LANInterface"] = w.LANInterface;
  j["PackagingType"] = w.PackagingType;
  j["Priority"] = w.Priority;
  j["MTU"] = w.MTU;
  j["SSIDBinding2G"] = w.SSIDBinding2G;
  j["SSIDBinding5G"] = w.SSIDBinding5G;
  j["WANIPMode"] = w.WANIPMode;
  j["AddressingType"] = w.AddressingType;
  return j;
}

template <class J>
J wlanProfileJSON(const WLANProfile& p) {
  J j = J::object();
  j["Index"] = p.Index;
  j["Enable"] = p.Enable;
  j["Status"] = p.Status;
  j["SSID"] = p.SSID;
  j["Password"] = p.Password;
  j["SSIDAdvertisementEnabled"] = p.SSIDAdvertisementEnabled;
  return j;
}

template <class J>
J aclRuleJSON(const ACLRule& r) {
  J j = J::object();
  j["Index"] = r.Index;
  j["Direction"] = r.Direction;
  j["Protocol"] = r.Protocol;
  j["Enable"] = r.Enable;
  return j;
}

}  // namespace

// Argument-dependent lookup finds these overloads when a record is converted to JSON, for example
// each NullableList row or each _WLANList entry.
void to_json(ordered_json& j, const WANConfig& w) { j = wanConfigJSON<ordered_json>(w); }
void to_json(json& j, const WANConfig& w) { j = wanConfigJSON<json>(w); }
void to_json(ordered_json& j, const WLANProfile& p) { j = wlanProfileJSON<ordered_json>(p); }
void to_json(json& j, const WLANProfile& p) { j = wlanProfileJSON<json>(p); }
void to_json(ordered_json& j, const ACLRule& r) { j = aclRuleJSON<ordered_json>(r); }
void to_json(json& j, const ACLRule& r) { j = aclRuleJSON<json>(r); }

}  // namespace views
