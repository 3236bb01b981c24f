/*
 * Turns a WAN request body into a WANProvisioningRequest and back, and derives the request's log
 * fields. ParseWANProvisioningRequest parses the text into an ordered_json and hands it to
 * WANProvisioningRequestFromJSON, which walks the keys in body order. Each key goes through
 * readField to one typed reader that fills a single optional field or returns an Error naming the
 * field and the kinds involved. ToJSON writes the present fields back in a fixed order, and
 * ProvisioningLogFields flattens them to plain strings.
 */
#include "provisioning/wan_request.hpp"

#include <limits>
#include <sstream>

#include "common/ascii.hpp"

namespace provisioning {
namespace {

// Only feeds error texts, so any kind without its own case (null, and any other value_t) reads as
// "null"; signed and unsigned integers both read as "integer".
std::string kindName(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::string: return "string";
    case ordered_json::value_t::boolean: return "boolean";
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned: return "integer";
    case ordered_json::value_t::number_float: return "number";
    case ordered_json::value_t::array: return "array";
    case ordered_json::value_t::object: return "object";
    default: return "null";
  }
}

Error wrongKind(std::string_view key, std::string_view want, const ordered_json& got) {
  return Error{"field " + std::string(key) + ": expected " + std::string(want) + ", got " + kindName(got)};
}

Result<void> readString(std::string_view key, const ordered_json& v, std::optional<std::string>& out) {
  if (!v.is_string()) return std::unexpected(wrongKind(key, "string", v));
  out = v.get<std::string>();
  return Ok();
}

Result<void> readBool(std::string_view key, const ordered_json& v, std::optional<bool>& out) {
  if (!v.is_boolean()) return std::unexpected(wrongKind(key, "boolean", v));
  out = v.get<bool>();
  return Ok();
}

// Integers only: 100.0 or 1e2 are numbers of another kind, and values beyond the signed
// 64-bit range are refused rather than wrapped.
Result<void> readInt(std::string_view key, const ordered_json& v, std::optional<std::int64_t>& out) {
  // is_number_integer is also true for unsigned values, so only values stored signed take this
  // branch, e.g. -5.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return Ok();
  }
  // Non-negative integers are usually stored unsigned by the parser, so 1500 lands here;
  // 9223372036854775807 passes, and 9223372036854775808 fails with "integer out of range".
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Fail("field " + std::string(key) + ": integer out of range");
    out = static_cast<std::int64_t>(u);
    return Ok();
  }
  return std::unexpected(wrongKind(key, "integer", v));
}

// Example: ["LAN1", null] yields {"LAN1", ""}; [1] fails on that element and leaves `out`
// unchanged, because `items` is only moved in at the end.
Result<void> readStrings(std::string_view key, const ordered_json& v, std::optional<std::vector<std::string>>& out) {
  if (!v.is_array()) return std::unexpected(wrongKind(key, "array of strings", v));
  std::vector<std::string> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    if (e.is_null()) {
      items.emplace_back();  // a null element is the zero value, as for a null field
    } else if (e.is_string()) {
      items.push_back(e.get<std::string>());
    } else {
      return std::unexpected(wrongKind(key, "array of strings", e));
    }
  }
  out = std::move(items);
  return Ok();
}

// Keys match without regard to ASCII case, so "VLAN_ID" fills VLANID, but errors always name the
// lowercase field.
Result<void> readField(WANProvisioningRequest& r, std::string_view key, const ordered_json& v) {
  // Because null returns before any reader runs, {"mtu": 1500, "MTU": null} keeps 1500 rather than
  // clearing it.
  if (v.is_null()) return Ok();  // null leaves the field as it is
  if (EqualFoldASCII(key, "name")) return readString("name", v, r.Name);
  if (EqualFoldASCII(key, "username")) return readString("username", v, r.Username);
  if (EqualFoldASCII(key, "password")) return readString("password", v, r.Password);
  if (EqualFoldASCII(key, "vlan_id")) return readInt("vlan_id", v, r.VLANID);
  if (EqualFoldASCII(key, "vlan_enable")) return readBool("vlan_enable", v, r.VLANEnable);
  if (EqualFoldASCII(key, "nat_enabled")) return readBool("nat_enabled", v, r.NATEnabled);
  if (EqualFoldASCII(key, "enable")) return readBool("enable", v, r.Enable);
  if (EqualFoldASCII(key, "service_list")) return readString("service_list", v, r.ServiceList);
  if (EqualFoldASCII(key, "connection_type")) return readString("connection_type", v, r.ConnectionType);
  if (EqualFoldASCII(key, "addressing_type")) return readString("addressing_type", v, r.AddressingType);
  if (EqualFoldASCII(key, "lan_interface")) return readStrings("lan_interface", v, r.LANInterface);
  if (EqualFoldASCII(key, "ip_mode")) return readString("ip_mode", v, r.IPMode);
  if (EqualFoldASCII(key, "priority")) return readString("priority", v, r.Priority);
  if (EqualFoldASCII(key, "mtu")) return readInt("mtu", v, r.MTU);
  if (EqualFoldASCII(key, "ssid_binding_2g")) return readString("ssid_binding_2g", v, r.SSIDBinding2G);
  if (EqualFoldASCII(key, "ssid_binding_5g")) return readString("ssid_binding_5g", v, r.SSIDBinding5G);
  if (EqualFoldASCII(key, "wan_ip_mode")) return readString("wan_ip_mode", v, r.WANIPMode);
  return Ok();  // keys the record lacks (a CMS body's "serial") are ignored
}

}  // namespace

// A top-level null yields a request with every optional absent and DeviceID and IsEdit at their
// defaults. The first bad field ends the walk, and the fields read before it are discarded with
// `r`.
Result<WANProvisioningRequest> WANProvisioningRequestFromJSON(const ordered_json& value) {
  WANProvisioningRequest r;
  if (value.is_null()) return r;
  if (!value.is_object()) return Fail("request body must be a JSON object, got " + kindName(value));
  // ordered_json keeps the body's key order, so of two keys naming one field the later wins.
  for (const auto& [key, v] : value.items()) {
    if (auto ok = readField(r, key, v); !ok) return std::unexpected(ok.error());
  }
  return r;
}

// An empty body makes the extraction throw, so it is reported as malformed JSON. Trailing text
// such as "{} x" is accepted.
Result<WANProvisioningRequest> ParseWANProvisioningRequest(std::string_view body) {
  ordered_json value;
  try {
    // Stream extraction reads one value and leaves whatever follows it unread.
    std::istringstream in{std::string(body)};
    in >> value;
  } catch (const ordered_json::exception& e) {
    return Fail(std::string("malformed JSON: ") + e.what());
  }
  return WANProvisioningRequestFromJSON(value);
}

// Keys come out in the order below, whatever the body's order was. Only engaged optionals are
// written, so a present empty string or false is kept.
ordered_json ToJSON(const WANProvisioningRequest& r) {
  ordered_json j = ordered_json::object();
  auto put = [&j](const char* key, const auto& field) {
    if (field) j[key] = *field;
  };
  put("name", r.Name);
  put("username", r.Username);
  put("password", r.Password);
  put("vlan_id", r.VLANID);
  put("vlan_enable", r.VLANEnable);
  put("nat_enabled", r.NATEnabled);
  put("enable", r.Enable);
  put("service_list", r.ServiceList);
  put("connection_type", r.ConnectionType);
  put("addressing_type", r.AddressingType);
  // An empty lan_interface list is dropped, so {"lan_interface": []} does not survive a round
  // trip, unlike the other present-but-empty fields.
  if (r.LANInterface && !r.LANInterface->empty()) j["lan_interface"] = *r.LANInterface;
  put("ip_mode", r.IPMode);
  put("priority", r.Priority);
  put("mtu", r.MTU);
  put("ssid_binding_2g", r.SSIDBinding2G);
  put("ssid_binding_5g", r.SSIDBinding5G);
  put("wan_ip_mode", r.WANIPMode);
  return j;
}

void to_json(ordered_json& j, const WANProvisioningRequest& req) { j = ToJSON(req); }

// Example: VLANID -1 becomes "-1", and {"LAN1", "LAN2"} becomes "LAN1,LAN2". An absent or empty
// list gives "".
WANLogFields ProvisioningLogFields(const WANProvisioningRequest& r) {
  WANLogFields f;
  f.Username = r.Username.value_or("");
  if (r.VLANID) f.VLANID = std::to_string(*r.VLANID);
  f.ServiceList = r.ServiceList.value_or("");
  if (r.LANInterface) {
    for (std::size_t i = 0; i < r.LANInterface->size(); ++i) {
      if (i) f.LANInterface += ',';
      f.LANInterface += (*r.LANInterface)[i];
    }
  }
  return f;
}

}  // namespace provisioning
