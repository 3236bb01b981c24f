/*
 * Builds Huawei's relative WAN parameter list and supplies its ACL switch path and vendor name.
 * After the shared rows, each Huawei field is added only when the request has it. No defaults are
 * filled in here, whether or not the request is an edit.
 */
#include "provisioning/huawei_mapper.hpp"

#include "provisioning/wan_params.hpp"

namespace provisioning {

std::string HuaweiMapper::ACLGlobalEnablePath() const { return "InternetGatewayDevice.X_HW_ACL.Enable"; }

std::string HuaweiMapper::Vendor() const { return "Huawei"; }

json HuaweiMapper::BuildWANParams(WANProvisioningRequest req) const {
  json out = json::array();
  auto add = [&out](std::string name, json value, std::string_view type) {
    out.push_back(ParamTriple(std::move(name), std::move(value), type));
  };
  AppendCommonWANRows(out, req);
  if (req.ConnectionType) add("ConnectionType", *req.ConnectionType, "xsd:string");
  // The VLAN ID is sent under X_HW_VLAN; VLANEnable has no Huawei row.
  if (req.VLANID) add("X_HW_VLAN", *req.VLANID, "xsd:unsignedInt");
  if (req.ServiceList) add("X_HW_SERVICELIST", *req.ServiceList, "xsd:string");
  // Huawei takes the port names themselves ("LAN1", "SSID5"); an empty list clears the binding.
  if (req.LANInterface) {
    std::string joined;
    // Entries are joined as given, without checks: ["LAN1", "SSID5"] becomes "LAN1,SSID5".
    for (std::size_t i = 0; i < req.LANInterface->size(); ++i) {
      if (i) joined += ',';
      joined += (*req.LANInterface)[i];
    }
    add("X_HW_LANBINDING", joined, "xsd:string");
  }
  return out;
}

}  // namespace provisioning
