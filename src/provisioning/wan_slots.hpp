#pragma once
// Where a new WAN connection goes, read from a device document.
//
// Add-flow authors call, in this order:
//   WANRootObject(mapper)                 - the object to refresh and to add a slot to
//   ChooseWANSlot(doc, mapper)            - after the slot creation; nullopt: all slots used
//   PPPTablePath(mapper, slot)            - the PPP table (trailing dot) for the warning text;
//                                           add the object named without that final dot
//   ChoosePPPIndex(doc, mapper, slot)     - after the PPP creation; mapper.WANPath(slot, k)
//                                           is then the connection path
#include <cstdint>
#include <optional>
#include <string>

#include "provisioning/device_mapper.hpp"
#include "common/json_text.hpp"

namespace provisioning {

// WANRootPath() without its final dot.
std::string WANRootObject(const DeviceMapper& mapper);

// The lowest slot 2..8 with no PPP connection (indices 1..8) that has ConnectionStatus,
// Username, Name or Enable set. Slot 1 is never chosen; IP connections are not looked at.
std::optional<std::int64_t> ChooseWANSlot(const json& doc, const DeviceMapper& mapper);

// WANRootPath() + slot + ".WANPPPConnection." (with the trailing dot).
std::string PPPTablePath(const DeviceMapper& mapper, std::int64_t slot);

// The highest PPP index 8..1 below `slot` with Username, Name, Enable or ConnectionStatus
// set: the instance the creation just made. 1 when none is.
std::int64_t ChoosePPPIndex(const json& doc, const DeviceMapper& mapper, std::int64_t slot);

}  // namespace provisioning
