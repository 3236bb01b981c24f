#include "handlers/device_detail.hpp"

#include <map>

#include "handlers/device_handler.hpp"
#include "handlers/relative_time.hpp"
#include "views/device_service.hpp"
#include "web/reply.hpp"

namespace handlers {
namespace {

using views::DeviceService;

template <class T>
std::string orderedText(const T& value) {
  return JSONText(ordered_json(value));
}

// Same headers as writeJSON; the body is already JSON text.
void writeJSONText(web::Response& res, int status, const std::string& text) {
  res.SetHeader("Content-Type", "application/json");
  res.WriteHeader(status);
  res.Write(text);
  res.Write("\n");
}

awaitable<void> replyDetail(const acs::Client& client, json doc, bool lite, web::Response& res) {
  operations::HostList hosts = co_await operations::GetHosts(client, doc);
  writeJSONText(res, 200, DetailReplyText(doc, hosts, lite));
}

}  // namespace

std::string DetailReplyText(json& doc, const operations::HostList& hosts, bool lite,
                            std::chrono::system_clock::time_point now) {
  if (!doc.is_object()) doc = json::object();

  auto li = doc.find("_lastInform");
  doc["_lastInformRelative"] =
      li != doc.end() && li->is_string() ? relativeTime(li->get<std::string>(), now) : std::string("(Tidak ada)");

  // Rows with declared fields cannot live inside a std::map-backed document without losing
  // their order, so they are rendered on their own and spliced in at their sorted place.
  std::map<std::string, std::string> rendered;

  views::WiFiView wifi = DeviceService::ReadWiFi(doc);
  doc["_SSID"] = wifi.SSID;
  doc["_WIFIPassword"] = wifi.WIFIPassword;
  doc["_SSID5G"] = wifi.SSID5G;
  if (wifi.WIFIPassword5G) doc["_WIFIPassword5G"] = *wifi.WIFIPassword5G;
  if (wifi.Has5G) doc["Has5G"] = true;
  rendered["_WLANList"] = orderedText(wifi.WLANList);

  DeviceService::ExtractDiagnostics(doc);

  rendered["_WANList"] = orderedText(DeviceService::ExtractWANs(doc));

  views::ACLView acl = DeviceService::ExtractACLs(doc);
  doc["_GlobalACLEnable"] = acl.GlobalACLEnable;
  rendered["_ACLList"] = orderedText(acl.Rules);

  rendered["_Hosts"] = orderedText(hosts);
  doc["total_lan"] = static_cast<std::int64_t>(hosts.size());

  doc["total_wlan"] = DeviceService::CountWLANMembers(doc);

  if (lite) {
    doc.erase("InternetGatewayDevice");
    doc.erase("Device");
  }
  for (const auto& [key, text] : rendered) doc[key] = nullptr;  // holds the sorted place

  std::string out = "{\"data\":{";
  bool first = true;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!first) out += ',';
    first = false;
    out += JSONText(json(it.key()));
    out += ':';
    auto r = rendered.find(it.key());
    out += r != rendered.end() ? r->second : JSONText(it.value());
  }
  out += "},\"success\":true}";
  return out;
}

awaitable<void> DeviceHandler::DeviceDetail(web::Request& req, web::Response& res) const {
  std::string id = req.Query("id");
  if (id.empty()) {
    web::writeError(res, 400, "id parameter is required");
    co_return;
  }
  auto doc = co_await ACSClient->GetDevice(id);
  if (!doc) {
    web::writeError(res, 500, "Failed to fetch device: " + doc.error().message);
    co_return;
  }
  co_await replyDetail(*ACSClient, std::move(*doc), req.Query("lite") == "true", res);
}

awaitable<void> DeviceHandler::GetDeviceBySerial(web::Request& req, web::Response& res) const {
  std::string serial = req.PathValue("serial");
  if (serial.empty()) {
    web::writeError(res, 400, "serial parameter is required");
    co_return;
  }
  auto list = co_await ACSClient->GetDevices(serial, 1);
  if (!list) {
    web::writeError(res, 500, "Failed to search device: " + list.error().message);
    co_return;
  }
  if (list->empty()) {
    web::writeError(res, 404, "Device not found");
    co_return;
  }
  std::string id;
  if (const json& first = (*list)[0]; first.is_object()) {
    auto it = first.find("_id");
    if (it != first.end() && it->is_string()) id = it->get<std::string>();
  }
  if (id.empty()) {
    web::writeError(res, 500, "Invalid device ID from search result");
    co_return;
  }
  auto doc = co_await ACSClient->GetDevice(id);
  if (!doc) {
    web::writeError(res, 500, "Failed to fetch device detail: " + doc.error().message);
    co_return;
  }
  co_await replyDetail(*ACSClient, std::move(*doc), req.Query("lite") == "true", res);
}

}  // namespace handlers
