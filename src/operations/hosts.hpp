#pragma once
#include <string>

#include "acs/client.hpp"
#include "common/asio.hpp"
#include "common/json_text.hpp"
#include "common/result.hpp"
#include "views/lan_host.hpp"
#include "views/nullable_list.hpp"

namespace operations {

using views::LANHost;
using HostList = views::NullableList<LANHost>;

// The LAN host rows of a device document the caller has already fetched. A cached list
// under "hosts_<_id>" (5 s) wins over the document; an unreadable entry counts as a miss.
// A document without a host table gives no rows and leaves the cache alone; a table whose
// hosts all lack a MAC address is cached as the absent list. Never fails.
//
// Everything it needs from `doc` is taken before the first suspension, so `doc` need only
// live until the call returns its awaitable.
awaitable<HostList> GetHosts(const acs::Client& c, const json& doc);

// Drops the cached host list and asks the device, through the ACS, to report its host
// table afresh. Only posts the task; the refresh lands when the device answers.
awaitable<Result<void>> SyncHosts(const acs::Client& c, std::string deviceId);

}  // namespace operations
