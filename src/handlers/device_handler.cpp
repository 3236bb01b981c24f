/*
 * Serves the paged device list, a flat searchable list of one device's parameters, and the reboot
 * request. Dashboard takes one page from GetDevices and adds a relative last-inform time to each
 * device; RefreshDevices answers exactly the same way. GetDeviceParameters turns a serial into an
 * id when needed. It then flattens the device tree with flattenTR069Node and filters the rows by a
 * case-insensitive substring search.
 */
#include "handlers/device_handler.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "handlers/relative_time.hpp"
#include "web/reply.hpp"

namespace handlers {
namespace {

// Lower-cases byte by byte, changing ASCII letters only.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts a decimal page number from 1 to 1000000000 with an optional leading '+'; anything else
// gives 1. For example, "+3" is 3, while "0", "-2", "3x" and "" all give 1.
int pageParam(const std::string& text) {
  long long v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != e || v < 1 || v > 1000000000) return 1;
  return static_cast<int>(v);
}

}  // namespace

awaitable<void> DeviceHandler::Dashboard(web::Request& req, web::Response& res) const {
  std::string q = req.Query("q");
  int page = pageParam(req.Query("page"));
  auto list = co_await ACSClient->GetDevices(q, page);
  if (!list) {
    web::writeError(res, 500, "Failed to fetch devices: " + list.error().message);
    co_return;
  }
  auto now = std::chrono::system_clock::now();
  for (auto& dev : *list) {
    // Entries that are not objects are passed through unchanged, without a relative time.
    if (!dev.is_object()) continue;
    auto li = dev.find("_lastInform");
    dev["_lastInformRelative"] = li != dev.end() && li->is_string() ? relativeTime(li->get<std::string>(), now) : "-";
  }
  // True only when exactly 30 devices came back; a shorter or empty list gives false.
  bool hasNext = list->size() == 30;
  // On page 1, prevPage is 0.
  json reply = {{"success", true},   {"devices", std::move(*list)}, {"page", page},   {"nextPage", page + 1},
                {"prevPage", page - 1}, {"hasNext", hasNext},          {"query", q}};
  web::writeJSON(res, 200, reply);
}

awaitable<void> DeviceHandler::RefreshDevices(web::Request& req, web::Response& res) const {
  co_await Dashboard(req, res);
}

// A node with _value becomes one row, and its children are not visited. For example,
// {"Device":{"DeviceInfo":{"SerialNumber":{"_value":"X","_type":"xsd:string"}}}} yields a row with
// path "Device.DeviceInfo.SerialNumber", value "X", type "xsd:string" and writable false.
void flattenTR069Node(const std::string& path, const json& node, ordered_json& rows) {
  if (!node.is_object()) return;
  auto v = node.find("_value");
  if (v != node.end()) {
    ordered_json row;
    row["path"] = path;
    row["value"] = *v;
    auto t = node.find("_type");
    // type is set only from a non-empty string; writable is false unless it is a real boolean.
    if (t != node.end() && t->is_string() && !t->get_ref<const std::string&>().empty()) row["type"] = *t;
    auto w = node.find("_writable");
    row["writable"] = w != node.end() && w->is_boolean() ? w->get<bool>() : false;
    rows.push_back(std::move(row));
    return;
  }
  for (auto it = node.begin(); it != node.end(); ++it) {
    if (path.empty()) {
      // Members starting with "_" are skipped only at the root. Below it every member is visited,
      // and non-objects end at the check above.
      if (!it.key().empty() && it.key()[0] == '_') continue;
      flattenTR069Node(it.key(), *it, rows);
    } else {
      flattenTR069Node(path + "." + it.key(), *it, rows);
    }
  }
}

awaitable<void> DeviceHandler::GetDeviceParameters(web::Request& req, web::Response& res) const {
  std::string deviceID = req.PathValue("device_id");
  if (deviceID.empty()) {
    web::writeError(res, 400, "device_id parameter is required");
    co_return;
  }
  // An id with no '-' is taken as a serial. A failed or empty lookup gives 404.
  if (deviceID.find('-') == std::string::npos) {
    auto id = co_await ACSClient->LookupDeviceBySerial(deviceID);
    if (!id || id->empty()) {
      web::writeError(res, 404, "Device with serial " + deviceID + " not found");
      co_return;
    }
    deviceID = *id;
  }
  auto doc = co_await ACSClient->GetDevice(deviceID);
  if (!doc) {
    web::writeError(res, 500, "Failed to fetch device: " + doc.error().message);
    co_return;
  }
  std::string search = req.Query("q");
  if (search.empty()) search = req.Query("search");
  search = lower(search);

  ordered_json rows = ordered_json::array();
  flattenTR069Node("", *doc, rows);
  if (!search.empty()) {
    ordered_json kept = ordered_json::array();
    for (auto& row : rows) {
      const auto& value = row["value"];
      // A null value is matched only through its path.
      std::string valueText = value.is_null() ? "" : ValueText(json(value));
      if (lower(row["path"].get<std::string>()).find(search) != std::string::npos ||
          lower(valueText).find(search) != std::string::npos)
        kept.push_back(std::move(row));
    }
    rows = std::move(kept);
  }
  ordered_json reply;
  // When no rows are left, data is null rather than an empty array.
  reply["data"] = rows.empty() ? ordered_json(nullptr) : std::move(rows);
  reply["success"] = true;
  web::writeJSON(res, 200, reply);
}

awaitable<void> DeviceHandler::DeviceReboot(web::Request& req, web::Response& res) const {
  std::string id = req.Query("id");
  if (id.empty()) {
    web::writeError(res, 400, "id parameter is required");
    co_return;
  }
  auto r = co_await ACSClient->RebootDevice(id);
  if (!r) {
    web::writeError(res, 500, "Reboot failed: " + r.error().message);
    co_return;
  }
  web::writeJSON(res, 200, json{{"message", "Reboot command queued"}, {"success", true}});
}

}  // namespace handlers
