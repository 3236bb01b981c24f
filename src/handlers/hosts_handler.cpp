/*
 * Serves a device's LAN host list as JSON and asks the ACS to have the device report its hosts
 * again. Both operations take the device id from the path and answer 400 when it is empty.
 * Failures from the ACS or the send answer 500 with the error's own message.
 */
#include "handlers/hosts_handler.hpp"

#include "operations/hosts.hpp"
#include "views/device_service.hpp"
#include "web/reply.hpp"

namespace handlers {

awaitable<void> HostsHandler::GetDeviceHosts(web::Request& req, web::Response& res) const {
  std::string id = req.PathValue("device_id");
  if (id.empty()) {
    web::writeError(res, 400, "device_id is required");
    co_return;
  }
  // The device document is fetched first because both the host rows and the WLAN member count are
  // read from it.
  auto doc = co_await ACSClient->GetDevice(id);
  if (!doc) {
    web::writeError(res, 500, doc.error().message);
    co_return;
  }
  operations::HostList hosts = co_await operations::GetHosts(*ACSClient, *doc);
  // Keys in ascending order like every generic reply; the rows keep their field order.
  ordered_json reply;
  reply["data"] = hosts;
  reply["success"] = true;
  // total_lan is the number of rows in data, so the two always agree.
  reply["total_lan"] = static_cast<std::int64_t>(hosts.size());
  reply["total_wlan"] = views::DeviceService::CountWLANMembers(*doc);
  web::writeJSON(res, 200, reply);
}

awaitable<void> HostsHandler::HandleRefreshHosts(web::Request& req, web::Response& res) const {
  std::string id = req.PathValue("device_id");
  if (id.empty()) {
    web::writeError(res, 400, "device_id is required");
    co_return;
  }
  // Success means only that the request was handed on; the reply does not wait for the device to
  // report.
  auto sent = co_await operations::SyncHosts(*ACSClient, id);
  if (!sent) {
    web::writeError(res, 500, sent.error().message);
    co_return;
  }
  web::writeJSON(res, 200, json{{"message", "Perintah refresh hosts dikirim ke antrian"}, {"success", true}});
}

}  // namespace handlers
