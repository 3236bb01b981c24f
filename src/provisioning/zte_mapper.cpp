/*
 * Supplies the ZTE paths and the ZTE WAN parameter list. BuildWANParams first appends the common
 * rows, then adds a ParamTriple for each vendor field the request carries, in a fixed order.
 */
#include "provisioning/zte_mapper.hpp"

#include "provisioning/wan_params.hpp"

namespace provisioning {

// ZTE keeps its ACL switch under the China Telecom extension, not a ZTE-named object.
std::string ZTEMapper::ACLGlobalEnablePath() const { return "InternetGatewayDevice.X_CT-COM_ACL.Enable"; }

std::string ZTEMapper::Vendor() const { return "ZTE"; }

json ZTEMapper::BuildWANParams(WANProvisioningRequest req) const {
  json out = json::array();
  auto add = [&out](std::string name, json value, std::string_view type) {
    out.push_back(ParamTriple(std::move(name), std::move(value), type));
  };
  AppendCommonWANRows(out, req);
  if (req.ConnectionType) add("ConnectionType", *req.ConnectionType, "xsd:string");
  if (req.VLANEnable) add("VLANEnable", *req.VLANEnable, "xsd:boolean");
  if (req.VLANID) add("VLANID", *req.VLANID, "xsd:unsignedInt");
  if (req.ServiceList) add("X_CT-COM_ServiceList", *req.ServiceList, "xsd:string");
  // Entries with no zteLanInterfacePath mapping are skipped, and the mapped paths are
  // comma-joined. When nothing maps, or the list is empty, no LanInterface row is sent.
  if (req.LANInterface) {
    std::string joined;
    bool any = false;
    for (const auto& entry : *req.LANInterface) {
      if (auto path = zteLanInterfacePath(entry)) {
        if (any) joined += ',';
        joined += *path;
        any = true;
      }
    }
    if (any) add("X_ZTE-COM_LanInterface", joined, "xsd:string");
  }
  return out;
}

}  // namespace provisioning
