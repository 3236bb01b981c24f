#pragma once
// Header-only on purpose: the ACS client's cached host lookup builds on ExtractHosts, and
// this file needs nothing beyond common/, so acs can include it without linking services
// (services already links acs).
#include <string>
#include <string_view>

#include "common/json_text.hpp"
#include "views/nullable_list.hpp"

namespace views {

// One client seen on the gateway's LAN side. Every key is always written, empty or not.
struct LANHost {
  std::string Active;
  std::string HostName;
  std::string IPAddress;
  std::string MACAddress;
  std::string AddressSource;
  std::string InterfaceType;
  std::string Layer2Interface;
  std::string DeviceType;
  std::string LeaseTimeRemaining;
  std::string AckTime;
};

// Text of one value of a host node. Unlike the document-wide text form, null reads as
// empty here, so a host whose MACAddress is null counts as having none.
inline std::string toString(const json& v) {
  if (v.is_null()) return "";
  return ValueText(v);
}

namespace detail {

template <class J>
J lanHostJSON(const LANHost& h) {
  J j = J::object();
  j["active"] = h.Active;
  j["host_name"] = h.HostName;
  j["ip_address"] = h.IPAddress;
  j["mac_address"] = h.MACAddress;
  j["address_source"] = h.AddressSource;
  j["interface_type"] = h.InterfaceType;
  j["layer2_interface"] = h.Layer2Interface;
  j["device_type"] = h.DeviceType;
  j["lease_time_remaining"] = h.LeaseTimeRemaining;
  j["ack_time"] = h.AckTime;
  return j;
}

template <class J>
void readLANHost(const J& j, LANHost& h) {
  // Strict: a cached row that lacks a key or holds a non-string throws, so the caller
  // treats the entry as a miss and reads the document again.
  j.at("active").get_to(h.Active);
  j.at("host_name").get_to(h.HostName);
  j.at("ip_address").get_to(h.IPAddress);
  j.at("mac_address").get_to(h.MACAddress);
  j.at("address_source").get_to(h.AddressSource);
  j.at("interface_type").get_to(h.InterfaceType);
  j.at("layer2_interface").get_to(h.Layer2Interface);
  j.at("device_type").get_to(h.DeviceType);
  j.at("lease_time_remaining").get_to(h.LeaseTimeRemaining);
  j.at("ack_time").get_to(h.AckTime);
}

// A host member's text: the leaf's _value when it has one, else the member itself in its
// generic rendering (an unfetched leaf node still renders as non-empty text).
inline std::string hostField(const json& host, std::string_view name) {
  auto it = host.find(name);
  if (it == host.end()) return "";
  if (it->is_object()) {
    auto v = it->find("_value");
    if (v != it->end()) return toString(*v);
  }
  return toString(*it);
}

}  // namespace detail

inline void to_json(ordered_json& j, const LANHost& h) { j = detail::lanHostJSON<ordered_json>(h); }
inline void to_json(json& j, const LANHost& h) { j = detail::lanHostJSON<json>(h); }
inline void from_json(const json& j, LANHost& h) { detail::readLANHost(j, h); }
inline void from_json(const ordered_json& j, LANHost& h) { detail::readLANHost(j, h); }

// The LAN host rows of one device document, from the TR-098 host table
// InternetGatewayDevice.LANDevice.1.Hosts.Host. Hosts without a MAC address are left out.
// Rows come in the order the decoded object yields its instances. Never throws.
inline NullableList<LANHost> ExtractHosts(const json& doc) {
  NullableList<LANHost> rows;
  const json* node = &doc;
  for (std::string_view key : {"InternetGatewayDevice", "LANDevice", "1", "Hosts", "Host"}) {
    if (!node->is_object()) return rows;
    auto it = node->find(key);
    if (it == node->end()) return rows;
    node = &*it;
  }
  if (!node->is_object()) return rows;
  for (const json& host : *node) {
    if (!host.is_object()) continue;  // _object, _timestamp, _writable
    LANHost h;
    h.MACAddress = detail::hostField(host, "MACAddress");
    if (h.MACAddress.empty()) continue;
    h.Active = detail::hostField(host, "Active");
    h.HostName = detail::hostField(host, "HostName");
    h.IPAddress = detail::hostField(host, "IPAddress");
    h.AddressSource = detail::hostField(host, "AddressSource");
    h.InterfaceType = detail::hostField(host, "InterfaceType");
    h.Layer2Interface = detail::hostField(host, "Layer2Interface");
    h.DeviceType = detail::hostField(host, "DeviceType");
    h.LeaseTimeRemaining = detail::hostField(host, "LeaseTimeRemaining");
    h.AckTime = detail::hostField(host, "AckTime");
    rows.push_back(std::move(h));
  }
  return rows;
}

}  // namespace views
