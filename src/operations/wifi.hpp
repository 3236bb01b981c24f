#pragma once
#include <string>
#include <vector>

#include "acs/client.hpp"
#include "common/asio.hpp"
#include "common/result.hpp"

namespace operations {

// The legacy Wi-Fi changes. Each posts its task with a connection request and returns once the
// ACS has answered the post: nothing waits for the device, and the cached document is left to
// expire on its own. The posts are bounded only by the NBI client's own time-out, never by the
// caller's request.

// Sets InternetGatewayDevice.LANDevice.1.WLANConfiguration.<wlanIndex>.PreSharedKey.1.KeyPassphrase.
awaitable<Result<void>> ChangeWIFIPassword(const acs::Client& c, std::string deviceId, std::string passphrase,
                                           std::string wlanIndex);
// Sets InternetGatewayDevice.LANDevice.1.WLANConfiguration.<wlanIndex>.SSID.
awaitable<Result<void>> ChangeWIFISSID(const acs::Client& c, std::string deviceId, std::string ssid,
                                       std::string wlanIndex);

// Asks the device for its Wi-Fi names and passphrases and for the WAN connections the ACS
// already knows of, then to report its WAN connection tree afresh. Both tasks are always posted;
// the NBI's status codes are not looked at, and the first transport failure is the result.
awaitable<Result<void>> SyncWIFIData(const acs::Client& c, std::string deviceId);

// The parameter names SyncWIFIData asks for, given the device document (null when it could not
// be fetched): the 24 Wi-Fi names, then the names of every PPP and IP connection in use.
std::vector<std::string> SyncWIFIParameterNames(const json& doc);

}  // namespace operations
