/*
 * Builds the device detail reply for DeviceDetail and GetDeviceBySerial, which fetch a device
 * document and pass it to replyDetail. A document without a tape is enriched in place and printed
 * member by member. Its view rows are rendered separately and put in at their sorted place. For a
 * tape document, only its DetailViewDocument subset is read for the views and the host lookup. The
 * added members are then merged by name with the tape's own members, which are copied out by
 * index. Both paths produce the same {"data":...,"success":true} text, written with a trailing
 * line feed.
 */
#include "handlers/device_detail.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "handlers/device_handler.hpp"
#include "handlers/relative_time.hpp"
#include "views/device_service.hpp"
#include "web/reply.hpp"

namespace handlers {
namespace {

using views::DeviceService;

// Going through ordered_json keeps each row's fields in declared order instead of re-sorting them
// by name.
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

// The same for a reply text built here: a megabyte body is moved in, not copied.
void writeJSONText(web::Response& res, int status, std::string&& text) {
  res.SetHeader("Content-Type", "application/json");
  res.WriteHeader(status);
  text += '\n';
  if (res.body.empty()) res.body = std::move(text); else res.Write(text);
}

// The host list is looked up before any text is built. It comes from the whole document, or for a
// tape from the views subset only.
awaitable<void> replyDetail(const acs::Client& client, acs::DeviceDocument doc, bool lite, web::Response& res) {
  if (!doc.tape) {
    operations::HostList hosts = co_await operations::GetHosts(client, doc.doc);
    writeJSONText(res, 200, DetailReplyText(doc.doc, hosts, lite));
    co_return;
  }
  json views = DetailViewDocument(*doc.tape);
  operations::HostList hosts = co_await operations::GetHosts(client, views);
  writeJSONText(res, 200, DetailReplyText(*doc.tape, views, hosts, lite));
}

// Each entry is a path of member names from the document root; only these subtrees reach the views
// document.
const std::vector<std::string_view> kViewPaths[] = {
    {"_id"},
    {"_lastInform"},
    {"InternetGatewayDevice", "LANDevice", "1", "WLANConfiguration"},
    {"InternetGatewayDevice", "LANDevice", "1", "Hosts"},
    {"InternetGatewayDevice", "IPPingDiagnostics"},
    {"InternetGatewayDevice", "DownloadDiagnostics"},
    {"InternetGatewayDevice", "UploadDiagnostics"},
    {"InternetGatewayDevice", "X_FH_ACL"},
    {"InternetGatewayDevice", "WANDevice", "1"},
    {"Device", "WiFi"},
};

}  // namespace

std::string DetailReplyText(json& doc, const operations::HostList& hosts, bool lite,
                            std::chrono::system_clock::time_point now) {
  // A document that is not an object is replaced by an empty one, so a reply still comes out.
  if (!doc.is_object()) doc = json::object();

  auto li = doc.find("_lastInform");
  doc["_lastInformRelative"] =
      li != doc.end() && li->is_string() ? relativeTime(li->get<std::string>(), now) : std::string("(Tidak ada)");

  // Rows with declared fields cannot live inside a std::map-backed document without losing
  // their order, so they are rendered on their own and spliced in at their sorted place.
  std::map<std::string, std::string> rendered;

  // Each view reads doc before the added members are written back into it. Later views therefore
  // also see members that earlier steps wrote.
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

  // The raw trees are dropped only after every view above has read from them; moving this earlier
  // would empty those views.
  if (lite) {
    doc.erase("InternetGatewayDevice");
    doc.erase("Device");
  }
  for (const auto& [key, text] : rendered) doc[key] = nullptr;  // holds the sorted place

  // Keys are escaped as JSON strings. A key present in rendered prints its pre-rendered text;
  // every other key prints its own value.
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

json DetailViewDocument(const TapeDocument& doc) { return doc.Subset(kViewPaths); }

// The added members are collected as finished text, so the tape is never parsed into a json tree
// beyond the views subset.
std::string DetailReplyText(const TapeDocument& doc, const json& views, const operations::HostList& hosts, bool lite,
                            std::chrono::system_clock::time_point now) {
  // The members the reply adds, as text; they replace document members of the same name.
  std::vector<std::pair<std::string, std::string>> added;
  auto add = [&](std::string key, std::string text) { added.emplace_back(std::move(key), std::move(text)); };
  auto addString = [&](std::string key, const std::string& v) { add(std::move(key), JSONText(json(v))); };

  auto li = views.find("_lastInform");
  addString("_lastInformRelative",
            li != views.end() && li->is_string() ? relativeTime(li->get<std::string>(), now) : std::string("(Tidak ada)"));

  views::WiFiView wifi = DeviceService::ReadWiFi(views);
  addString("_SSID", wifi.SSID);
  addString("_WIFIPassword", wifi.WIFIPassword);
  addString("_SSID5G", wifi.SSID5G);
  if (wifi.WIFIPassword5G) addString("_WIFIPassword5G", *wifi.WIFIPassword5G);
  if (wifi.Has5G) add("Has5G", "true");
  add("_WLANList", orderedText(wifi.WLANList));

  views::DiagnosticsView diag = DeviceService::ReadDiagnostics(views);
  addString("_PingState", diag.PingState);
  addString("_PingHost", diag.PingHost);
  addString("_PingAvg", diag.PingAvg);
  addString("_PingSuccess", diag.PingSuccess);
  addString("_PingFail", diag.PingFail);
  addString("_DLState", diag.DLState);
  addString("_ULState", diag.ULState);

  add("_WANList", orderedText(DeviceService::ExtractWANs(views)));
  views::ACLView acl = DeviceService::ExtractACLs(views);
  addString("_GlobalACLEnable", acl.GlobalACLEnable);
  add("_ACLList", orderedText(acl.Rules));
  add("_Hosts", orderedText(hosts));
  add("total_lan", std::to_string(hosts.size()));
  add("total_wlan", std::to_string(DeviceService::CountWLANMembers(views)));
  // Pairs sort by name first. Each name is added once, so this gives byte order of names, the same
  // order the merge below needs.
  std::sort(added.begin(), added.end());

  // Both lists are sorted: merge them, the added member winning a tie.
  const auto& names = doc.Names();
  std::string out;
  // In lite mode the large trees are skipped, so the reserve leaves out the document's source
  // size.
  out.reserve(lite ? 8192 : doc.SourceSize() + 8192);
  out += "{\"data\":{";
  bool first = true;
  auto sep = [&] {
    if (!first) out += ',';
    first = false;
  };
  std::size_t a = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string_view name = names[i];
    // Example: with document names InternetGatewayDevice, _id, _lastInform in byte order, Has5G is
    // written before InternetGatewayDevice ('H' < 'I') and _ACLList before _id ('A' < 'i').
    // total_lan sorts after _lastInform, so it is left for the final loop.
    for (; a < added.size() && added[a].first < name; ++a) {
      sep();
      AppendJSONString(out, added[a].first);
      out += ':';
      out += added[a].second;
    }
    // A document member that shares an added name is skipped, so the added value is the only one
    // written.
    if (a < added.size() && added[a].first == name) continue;
    if (lite && (name == "InternetGatewayDevice" || name == "Device")) continue;
    sep();
    AppendJSONString(out, name);
    out += ':';
    doc.AppendMember(out, i);
  }
  // Added names that sort after the last document name.
  for (; a < added.size(); ++a) {
    sep();
    AppendJSONString(out, added[a].first);
    out += ':';
    out += added[a].second;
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
  auto doc = co_await ACSClient->GetDeviceDocument(id);
  if (!doc) {
    web::writeError(res, 500, "Failed to fetch device: " + doc.error().message);
    co_return;
  }
  // Lite mode applies only when the query value is exactly "true".
  co_await replyDetail(*ACSClient, std::move(*doc), req.Query("lite") == "true", res);
}

awaitable<void> DeviceHandler::GetDeviceBySerial(web::Request& req, web::Response& res) const {
  std::string serial = req.PathValue("serial");
  if (serial.empty()) {
    web::writeError(res, 400, "serial parameter is required");
    co_return;
  }
  // Searches by serial and takes page 1. Only the first result's _id is used, and a second fetch
  // below gets the full document.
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
  // A first result that is not an object, or has no string _id, gives 500 rather than 404.
  if (const json& first = (*list)[0]; first.is_object()) {
    auto it = first.find("_id");
    if (it != first.end() && it->is_string()) id = it->get<std::string>();
  }
  if (id.empty()) {
    web::writeError(res, 500, "Invalid device ID from search result");
    co_return;
  }
  auto doc = co_await ACSClient->GetDeviceDocument(id);
  if (!doc) {
    web::writeError(res, 500, "Failed to fetch device detail: " + doc.error().message);
    co_return;
  }
  co_await replyDetail(*ACSClient, std::move(*doc), req.Query("lite") == "true", res);
}

}  // namespace handlers
