#pragma once
// What the device-wide WAN routes read from their forms (pure; the routes live in
// wan_device_handler.cpp as operations of WANHandler).
#include <cstdint>
#include <optional>
#include <string>

#include "provisioning/wan_request.hpp"
#include "web/form.hpp"

namespace handlers {

enum class WANFormKind {
  Change,  // a VLAN also switches VLAN tagging on
  Add,     // a VLAN sets only the VLAN id
};

// The request a WAN form describes. An empty value counts as absent, except for
// new_lan_interface, which is present (every value, empty ones included) once it occurs.
provisioning::WANProvisioningRequest WANRequestFromForm(const web::Form& form, WANFormKind kind);

struct ConnectionIndices {
  std::int64_t wan = 1;
  std::int64_t connection = 1;
};

// From the form's wan_index and connection_index when both are non-empty (one that does not
// parse is 1), else from the WANConnectionDevice and WANPPPConnection/WANIPConnection
// segments of `path` (1 where the path says nothing usable). nullopt: no indices and no path.
std::optional<ConnectionIndices> ConnectionIndicesFrom(const std::string& wanIndex, const std::string& connectionIndex,
                                                       const std::string& path);

// A log status of at most 50 characters (the column's width), so that a long error still
// replaces the PENDING entry instead of being refused by the store.
std::string FailedStatus(const std::string& error);

}  // namespace handlers
