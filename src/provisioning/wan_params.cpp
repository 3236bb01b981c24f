/*
 * Builds and post-processes the WAN parameter triples that the flows send. The mappers use
 * ParamTriple, AppendCommonWANRows and the LAN path helpers. ApplyAddDefaults or ForEdit set
 * IsEdit before a mapper runs, and BuildConnectionParams turns the mapper's relative names into
 * full paths. MaskPassword makes the copy shown outside. LAN entries become paths under
 * LANDevice.1, with LAN ports limited to 1..4 and SSIDs to 1..8.
 */
#include "provisioning/wan_params.hpp"

#include <charconv>
#include <cstdint>

namespace provisioning {
namespace {

std::string lanPath(std::int64_t port) {
  return "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig." + std::to_string(port);
}
std::string wlanPath(std::int64_t network) {
  return "InternetGatewayDevice.LANDevice.1.WLANConfiguration." + std::to_string(network);
}

// Optional sign then digits, up to the end of `text` or (when `whole` is false) up to the
// first non-digit. nullopt when there are no digits or the number overflows.
std::optional<std::int64_t> parseDecimal(std::string_view text, bool whole) {
  std::size_t i = 0;
  bool negative = false;
  // The sign is consumed here because from_chars rejects a leading '+'; a '-' is put back in front
  // of the digits below.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t digitsStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digitsStart) return std::nullopt;
  if (whole && i != text.size()) return std::nullopt;
  // E.g. "+12" gives "12", "-5" gives "-5", and with whole false "3x" gives 3.
  std::string digits(negative ? "-" : "");
  digits.append(text.substr(digitsStart, i - digitsStart));
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A number out of the int64 range, such as twenty nines, ends here.
  if (ec != std::errc{}) return std::nullopt;
  return n;
}

std::optional<std::string> interfacePath(std::optional<std::int64_t> lan, std::optional<std::int64_t> ssid) {
  // A LAN number takes precedence: when it is present but out of range, the SSID is not tried.
  if (lan) {
    if (*lan >= 1 && *lan <= 4) return lanPath(*lan);
    return std::nullopt;
  }
  if (ssid && *ssid >= 1 && *ssid <= 8) return wlanPath(*ssid);
  return std::nullopt;
}

// A scanf-style "%d": blanks before the number are skipped, a line break is not.
std::optional<std::int64_t> scanDecimal(std::string_view text) {
  std::size_t i = 0;
  // " 2" gives 2, but "\r\n2" gives nullopt, since a CR right before an LF counts as a line break.
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\v' || text[i] == '\f' ||
                             (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))))
    ++i;
  return parseDecimal(text.substr(i), false);
}

}  // namespace

json ParamTriple(std::string name, json value, std::string_view xsdType) {
  return json::array({std::move(name), std::move(value), std::string(xsdType)});
}

std::string ConvertFiberHomeIPMode(const std::string& ipMode) {
  if (ipMode == "IPv4") return "1";
  if (ipMode == "IPv6") return "2";
  // Matching is case-sensitive, so "ipv6" is passed on unchanged.
  if (ipMode == "IPv4IPv6" || ipMode == "IPv4&IPv6" || ipMode == "IPv4/IPv6") return "3";
  return ipMode;
}

std::optional<std::string> fiberhomeLanInterfacePath(std::string_view entry) {
  if (entry.starts_with("LAN")) {
    // With whole true, "LAN 2" has no leading digit and is dropped, while "LAN+3" is port 3.
    auto n = parseDecimal(entry.substr(3), true);
    return n ? interfacePath(n, std::nullopt) : std::nullopt;
  }
  if (entry.starts_with("SSID")) {
    auto n = parseDecimal(entry.substr(4), true);
    return n ? interfacePath(std::nullopt, n) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> zteLanInterfacePath(std::string_view entry) {
  if (entry.starts_with("LAN")) {
    // Leading blanks are skipped, so "LAN 2" is port 2 here.
    auto n = scanDecimal(entry.substr(3));
    return n ? interfacePath(n, std::nullopt) : std::nullopt;
  }
  if (entry.starts_with("SSID")) {
    auto n = scanDecimal(entry.substr(4));
    return n ? interfacePath(std::nullopt, n) : std::nullopt;
  }
  return std::nullopt;
}

void AppendCommonWANRows(json& out, const WANProvisioningRequest& req) {
  if (req.Name) out.push_back(ParamTriple("Name", *req.Name, "xsd:string"));
  if (req.Enable) out.push_back(ParamTriple("Enable", *req.Enable, "xsd:boolean"));
  if (req.Username) out.push_back(ParamTriple("Username", *req.Username, "xsd:string"));
  if (req.Password) out.push_back(ParamTriple("Password", *req.Password, "xsd:string"));
  if (req.NATEnabled) out.push_back(ParamTriple("NATEnabled", *req.NATEnabled, "xsd:boolean"));
}

WANProvisioningRequest ApplyAddDefaults(WANProvisioningRequest req) {
  // Only Enable, NATEnabled and ConnectionType get defaults; a value the caller set is kept.
  req.IsEdit = false;
  if (!req.Enable) req.Enable = true;
  if (!req.NATEnabled) req.NATEnabled = true;
  if (!req.ConnectionType) req.ConnectionType = "IP_Routed";
  return req;
}

WANProvisioningRequest ForEdit(WANProvisioningRequest req) {
  req.IsEdit = true;
  return req;
}

ConnectionParams BuildConnectionParams(const DeviceMapper& mapper, std::string_view connectionPath,
                                       const WANProvisioningRequest& req) {
  ConnectionParams out;
  const std::string prefix = std::string(connectionPath) + ".";
  for (const auto& triple : mapper.BuildWANParams(req)) {
    // Malformed triples are skipped, not sent; value and type are copied as they are.
    if (!triple.is_array() || triple.size() != 3 || !triple[0].is_string()) continue;
    const auto& name = triple[0].get_ref<const std::string&>();
    if (name == "ConnectionType" && triple[1].is_string() && triple[1].get_ref<const std::string&>() == "IP_Routed")
      out.SetsIPRouted = true;
    // The full path is the connection path, a dot and the name: "P" and "Name" give "P.Name".
    out.Params.push_back(json::array({prefix + name, triple[1], triple[2]}));
  }
  return out;
}

json MaskPassword(const json& params) {
  json out = json::array();
  // Anything but an array yields an empty list.
  if (!params.is_array()) return out;
  for (const auto& triple : params) {
    if (triple.is_array() && triple.size() >= 2 && triple[0].is_string() &&
        triple[0].get_ref<const std::string&>().ends_with("Password")) {
      json masked = triple;
      masked[1] = std::string(kMasked);
      out.push_back(std::move(masked));
    } else {
      out.push_back(triple);
    }
  }
  return out;
}

}  // namespace provisioning
