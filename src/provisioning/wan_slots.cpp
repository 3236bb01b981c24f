/*
 * Picks where a new PPP WAN connection goes by reading a device document. A connection counts as
 * in use when any of four leaves has non-empty text. ChooseWANSlot scans slots upward for one that
 * is wholly unused. ChoosePPPIndex scans a slot's table downward for the newest used index.
 */
#include "views/parameter_value.hpp"
#include "provisioning/wan_slots.hpp"

#include "acs/client.hpp"

namespace provisioning {
namespace {

bool connectionInUse(const json& doc, const std::string& connectionPath) {
  for (const char* leaf : {"ConnectionStatus", "Username", "Name", "Enable"}) {
    // Any non-empty text counts, so an Enable reading "0" still marks the connection as used.
    if (!views::GetParameterValue(doc, connectionPath + "." + leaf).empty()) return true;
  }
  return false;
}

}  // namespace

std::string WANRootObject(const DeviceMapper& mapper) {
  std::string root = mapper.WANRootPath();
  // Removes a single trailing dot only; a root without one is returned unchanged.
  if (root.ends_with('.')) root.pop_back();
  return root;
}

std::optional<std::int64_t> ChooseWANSlot(const json& doc, const DeviceMapper& mapper) {
  for (std::int64_t slot = 2; slot <= 8; ++slot) {
    bool used = false;
    for (std::int64_t ppp = 1; ppp <= 8 && !used; ++ppp) used = connectionInUse(doc, mapper.WANPath(slot, ppp));
    if (!used) return slot;
  }
  return std::nullopt;
}

std::string PPPTablePath(const DeviceMapper& mapper, std::int64_t slot) {
  return mapper.WANRootPath() + std::to_string(slot) + ".WANPPPConnection.";
}

std::int64_t ChoosePPPIndex(const json& doc, const DeviceMapper& mapper, std::int64_t slot) {
  // Scanning downward returns the highest used index, e.g. 3 when only 1 and 3 are used. The
  // fallback of 1 cannot be told apart from a used index 1.
  for (std::int64_t ppp = 8; ppp >= 1; --ppp) {
    if (connectionInUse(doc, mapper.WANPath(slot, ppp))) return ppp;
  }
  return 1;
}

}  // namespace provisioning
