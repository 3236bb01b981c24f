/*
 * Builds FiberHome's relative WAN parameter list as [name, value, xsd type] triples, and supplies
 * its ACL switch path and vendor name. BuildWANParams starts from the shared rows of
 * AppendCommonWANRows, then adds FiberHome rows in a fixed order, each only when the request
 * carries the field. ConnectionType and AddressingType also fall back to defaults unless the
 * request is an edit. LAN entries become LANDevice paths, while empty strings and non-positive
 * MTUs are left out. BuildConnectionParams later puts the connection path in front of each name.
 */
#include "provisioning/fiberhome_mapper.hpp"

#include "provisioning/wan_params.hpp"

namespace provisioning {

std::string FiberHomeMapper::ACLGlobalEnablePath() const { return "InternetGatewayDevice.X_FH_ACL.Enable"; }

std::string FiberHomeMapper::Vendor() const { return "FiberHome"; }

json FiberHomeMapper::BuildWANParams(WANProvisioningRequest req) const {
  json out = json::array();
  // Each row is appended to out, so rows appear in the order of the checks below.
  auto add = [&out](std::string name, json value, std::string_view type) {
    out.push_back(ParamTriple(std::move(name), std::move(value), type));
  };
  AppendCommonWANRows(out, req);
  // A new connection is routed PPPoE unless the request says otherwise; an edit changes
  // only what it names.
  if (req.ConnectionType || !req.IsEdit) add("ConnectionType", req.ConnectionType.value_or("IP_Routed"), "xsd:string");
  if (req.AddressingType || !req.IsEdit) add("AddressingType", req.AddressingType.value_or("PPPoE"), "xsd:string");
  if (req.VLANEnable) add("VLANEnable", *req.VLANEnable, "xsd:boolean");
  if (req.VLANID) add("VLANID", *req.VLANID, "xsd:unsignedInt");
  // The request's mode is converted to a FiberHome code, e.g. "IPv6" becomes "2".
  if (req.IPMode) add("X_FH_IPMode", ConvertFiberHomeIPMode(*req.IPMode), "xsd:string");
  if (req.ServiceList) add("X_FH_ServiceList", *req.ServiceList, "xsd:string");
  if (req.LANInterface) {
    std::string joined;
    bool any = false;
    // Entries with no path are skipped: ["LAN1", "bogus", "SSID2"] gives the LAN port 1 path and
    // the WLAN 2 path, joined by one comma.
    for (const auto& entry : *req.LANInterface) {
      if (auto path = fiberhomeLanInterfacePath(entry)) {
        if (any) joined += ',';
        joined += *path;
        any = true;
      }
    }
    // If every entry was dropped, or the list is empty, no row is sent, so an existing binding is
    // left as it is.
    if (any) add("X_FH_LanInterface", joined, "xsd:string");
  }
  // An empty string sends no row, just like a missing field, so these fields cannot be cleared
  // through this list.
  if (req.Priority && !req.Priority->empty()) add("X_FH_Priority", *req.Priority, "xsd:string");
  if (req.MTU && *req.MTU > 0) add("MaxMTUSize", *req.MTU, "xsd:unsignedInt");
  if (req.SSIDBinding2G && !req.SSIDBinding2G->empty()) add("X_FH_SSID2G", *req.SSIDBinding2G, "xsd:string");
  if (req.SSIDBinding5G && !req.SSIDBinding5G->empty()) add("X_FH_SSID5G", *req.SSIDBinding5G, "xsd:string");
  if (req.WANIPMode && !req.WANIPMode->empty()) add("X_FH_WANIPMode", *req.WANIPMode, "xsd:string");
  return out;
}

}  // namespace provisioning
