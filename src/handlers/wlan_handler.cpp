/*
 * Turns Wi-Fi requests into TR-069 parameter changes on an ACS client. The legacy routes read `id`
 * and `wlan` from the query and a one-member JSON body, then call an operations setter and reply
 * with its message. The per-WLAN routes check the path (non-empty device_id, wlan_index 1 to 8)
 * and the body, and build one [path, value, xsd type] triple under WLANConfiguration.{index}.
 * setOne then sends that triple and, for some routes, refreshes the object. For the generic
 * parameter route, the route name is taken from the URL, looked up in kParameters, and its value
 * is checked by WLANParameterValue. Bad input gets a 400 and ACS failures get a 500.
 */
#include "handlers/wlan_handler.hpp"

#include <cmath>
#include <limits>

#include "handlers/wan_handler.hpp"
#include "operations/wifi.hpp"
#include "web/json_body.hpp"
#include "web/reply.hpp"

namespace handlers {
namespace {

// The prefix of every per-WLAN parameter path, and also the object that the refresh calls reload.
const std::string kWLANConfiguration = "InternetGatewayDevice.LANDevice.1.WLANConfiguration";
const char* kInvalidJSON = "invalid JSON payload";
const char* kInvalidPath = "invalid path parameters";

// The device judges ranges; the only bound is what an integer can carry.
constexpr IntegerLimits kAnyInteger{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};

// Each route here is distinct, so FindWLANParameter finds at most one entry. The limits only take
// effect for Number entries, because boolean and string values are returned before the range
// check.
constexpr WLANParameter kParameters[] = {
    {"beacon-period", "X_FH_Beaconperiod", JSONKind::Number, "xsd:unsignedInt", kAnyInteger},
    {"channel", "Channel", JSONKind::Number, "xsd:unsignedInt", kAnyInteger},
    {"auto-channel", "AutoChannelEnable", JSONKind::Boolean, "xsd:boolean", kAnyInteger},
    {"channel-width", "X_FH_ChannelWidth", JSONKind::Number, "xsd:unsignedInt", kAnyInteger},
    {"tx-power", "TransmitPower", JSONKind::Number, "xsd:unsignedInt", kAnyInteger},
    {"wmm", "WMMEnable", JSONKind::Boolean, "xsd:boolean", kAnyInteger},
    {"beacon-type", "BeaconType", JSONKind::String, "xsd:string", kAnyInteger},
    {"authentication-mode", "BasicAuthenticationMode", JSONKind::String, "xsd:string", kAnyInteger},
    {"encryption", "BasicEncryptionModes", JSONKind::String, "xsd:string", kAnyInteger},
    {"rekeying-interval", "RekeyingInterval", JSONKind::Number, "xsd:unsignedInt", kAnyInteger},
    {"mac-filter", "MACAddressControlEnabled", JSONKind::Boolean, "xsd:boolean", kAnyInteger},
    {"band-steering", "X_FH_BandSteeringEnable", JSONKind::Number, "xsd:unsignedInt", kAnyInteger},
    {"mac-access-mode", "X_FH_MACAccessMode", JSONKind::Number, "xsd:unsignedInt", kAnyInteger},
    {"rssi-threshold-2g", "X_FH_RSSIThreshold_2G", JSONKind::Number, "xsd:int", kAnyInteger},
    {"rssi-threshold-5g", "X_FH_RSSIThreshold_5G", JSONKind::Number, "xsd:int", kAnyInteger},
    {"associate-num", "X_FH_AssociateNum", JSONKind::Number, "xsd:unsignedInt", kAnyInteger},
};

// Reads one member of a request record the way the API's record decoding does: the body is a
// JSON object (or null), the member matches case-insensitively, a null or absent member keeps
// the zero value, and a member of another JSON kind makes the whole body undecodable.
template <class T>
std::optional<T> recordMember(const std::string& body, std::string_view name) {
  auto parsed = web::DecodeJSONBody(body);
  if (!parsed || !(parsed->is_object() || parsed->is_null())) return std::nullopt;
  const json* m = web::FindMember(*parsed, name);
  // An absent or null member gives T{}. For the string routes this is "", which the callers then
  // reject as empty, or as neither "0" nor "1" for enable.
  if (!m || m->is_null()) return T{};
  // Only bool and string are told apart: any other T takes the string check. Example: {"enable":
  // 1} fails here, and the route answers 400 with the invalid-JSON text.
  if constexpr (std::is_same_v<T, bool>) {
    if (!m->is_boolean()) return std::nullopt;
  } else {
    if (!m->is_string()) return std::nullopt;
  }
  return m->get<T>();
}

// A path address that has passed wlanAddress's checks.
struct WLANAddress {
  std::string deviceId;
  std::int64_t index = 0;
};

// Rejects an empty device_id and any wlan_index that ParseIndex refuses or that lies outside 1 to
// 8. Example: "0", "9" or "2a" all give nullopt, which callers answer with 400 "invalid path
// parameters".
std::optional<WLANAddress> wlanAddress(const web::Request& req) {
  WLANAddress a{req.PathValue("device_id")};
  auto index = ParseIndex(req.PathValue("wlan_index"));
  if (a.deviceId.empty() || !index || *index < 1 || *index > 8) return std::nullopt;
  a.index = *index;
  return a;
}

// Example: index 2 and leaf "SSID" give
// "InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.SSID".
std::string instancePath(std::int64_t index, std::string_view leaf) {
  return kWLANConfiguration + "." + std::to_string(index) + "." + std::string(leaf);
}

// An awaitable that is already finished. The per-WLAN handlers return it after they have written
// their 400 reply without waiting on anything.
awaitable<void> answered() { co_return; }

void success(web::Response& res, std::string message) {
  web::writeJSON(res, 200, json{{"message", std::move(message)}, {"success", true}});
}

// The legacy `wlan` becomes a segment of a parameter path, so only an instance number may
// stand there: anything with a dot would reach other parameters of the device.
bool instanceNumber(const std::string& s) {
  // Example: "1" and "12" pass, while "1.X" and "-1" fail. An empty string fails too, but callers
  // have already replaced an empty `wlan` with "1".
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The two legacy text routes (?id=&wlan=, a JSON body with one member): the same checks and
// replies around a different setter.
struct LegacyTextChange {
  std::string_view member;
  const char* emptyMessage;
  // Called with the client, the query id, the body text and the instance number, in that order.
  awaitable<Result<void>> (*change)(const acs::Client&, std::string, std::string, std::string);
  const char* done;
};

awaitable<void> changeLegacyText(const acs::Client& client, web::Request& req, web::Response& res,
                                 LegacyTextChange op) {
  std::string id = req.Query("id");
  std::string wlan = req.Query("wlan");
  // A missing `wlan` means instance 1.
  if (wlan.empty()) wlan = "1";
  if (!instanceNumber(wlan)) {
    web::writeError(res, 400, "invalid wlan parameter");
    co_return;
  }
  // A body that cannot be decoded, or a member that is not a string, gives 400 "Invalid JSON
  // payload". An absent member gives "" and reaches the empty check below.
  auto text = recordMember<std::string>(req.body, op.member);
  if (!text) {
    web::writeError(res, 400, "Invalid JSON payload");
    co_return;
  }
  if (text->empty()) {
    web::writeError(res, 400, op.emptyMessage);
    co_return;
  }
  // The reply waits for the setter. Its error message becomes the 500 text, and success returns
  // the route's own `done` message.
  auto sent = co_await op.change(client, std::move(id), std::move(*text), std::move(wlan));
  if (!sent) {
    web::writeError(res, 500, sent.error().message);
    co_return;
  }
  success(res, op.done);
}

}  // namespace

// Exposes the whole table read-only, in the order it is declared.
std::span<const WLANParameter> WLANParameters() { return kParameters; }

// A linear scan of the table. It returns nullptr for an unknown route, which the caller answers
// with 400 "unknown parameter".
const WLANParameter* FindWLANParameter(std::string_view route) {
  for (const auto& p : kParameters)
    if (p.route == route) return &p;
  return nullptr;
}

Result<json> WLANParameterValue(const WLANParameter& p, const json* value) {
  switch (p.kind) {
    case JSONKind::Boolean:
      if (!value || !value->is_boolean()) return Fail("value must be a boolean");
      return *value;
    case JSONKind::String:
      if (!value || !value->is_string()) return Fail("value must be a string");
      return *value;
    case JSONKind::Number:
      break;
  }
  if (!value || !value->is_number()) return Fail("value must be a number");
  std::int64_t n = 0;
  // Signed integers are taken as they are. The is_number_unsigned test keeps unsigned values for
  // the branch below.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    n = value->get<std::int64_t>();
  } else if (value->is_number_unsigned()) {
    // Example: 18446744073709551615 is larger than INT64_MAX and is refused rather than wrapped.
    auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Fail("value out of range");
    n = static_cast<std::int64_t>(u);
  } else {
    // Converting a double outside the 64-bit range is undefined: refuse it rather than send
    // whatever the conversion happens to give.
    double t = std::trunc(value->get<double>());
    // Truncation goes toward zero (3.9 becomes 3, -2.5 becomes -2). The range is -2^63 inclusive
    // to 2^63 exclusive, and NaN fails both comparisons, so it is refused.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return Fail("value out of range");
    n = static_cast<std::int64_t>(t);
  }
  // With kAnyInteger no int64 can fail this check. Only an entry with narrower limits would.
  if (n < p.limits.min || n > p.limits.max) return Fail("value out of range");
  return json(n);
}

// Empty segments are kept. Example: "/api/devices/abc/wlan/1/channel" splits into "", api,
// devices, abc, wlan, 1, channel. "wlan" is at index 4, so the result is segment 6, "channel". A
// trailing slash after the index gives "", which the caller answers with a 400.
std::string WLANParameterRoute(std::string_view path) {
  std::vector<std::string_view> segs;
  for (std::size_t start = 0;;) {
    auto slash = path.find('/', start);
    segs.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (std::size_t i = 0; i + 2 < segs.size(); ++i)
    if (segs[i] == "wlan") return std::string(segs[i + 2]);
  return {};
}

awaitable<void> WLANHandler::DeviceChangeWiFi(web::Request& req, web::Response& res) const {
  return changeLegacyText(*ACSClient, req, res, {"new_password", "Password tidak boleh kosong",
                                                  &operations::ChangeWIFIPassword,
                                                  "Pergantian Password dikirim ke antrian OLT/Modem"});
}

awaitable<void> WLANHandler::DeviceChangeSSID(web::Request& req, web::Response& res) const {
  return changeLegacyText(*ACSClient, req, res, {"new_ssid", "Nama WiFi tidak boleh kosong",
                                                  &operations::ChangeWIFISSID,
                                                  "Nama WiFi berhasil dikirim ke antrian Modem"});
}

// The query id is passed on unchecked. Only a failed sync changes the 200 reply, into a 500.
awaitable<void> WLANHandler::DeviceSyncWiFi(web::Request& req, web::Response& res) const {
  auto sent = co_await operations::SyncWIFIData(*ACSClient, req.Query("id"));
  if (!sent) {
    web::writeError(res, 500, sent.error().message);
    co_return;
  }
  success(res, "Menginstruksikan TR-069. Status WiFi sedang ditarik dari modem.");
}

awaitable<void> WLANHandler::DeviceRefreshWLAN(web::Request& req, web::Response& res) const {
  std::string id = req.Query("id");
  if (id.empty()) {
    web::writeError(res, 400, "id parameter is required");
    co_return;
  }
  // Refreshes the whole WLANConfiguration object, with a fresh deadline of
  // timings.requestDeadline.
  auto done = co_await ACSClient->RefreshObject(DeadlineIn(ACSClient->timings.requestDeadline), std::move(id),
                                                kWLANConfiguration);
  if (!done) {
    web::writeError(res, 500, done.error().message);
    co_return;
  }
  success(res, "Perintah refresh WLAN dikirim ke antrian");
}

awaitable<void> WLANHandler::setOne(web::Response& res, std::string deviceId, json triple, bool refresh,
                                    std::string message) const {
  // Made here, not from the request: the wait goes on when the client hangs up.
  Deadline deadline = DeadlineIn(ACSClient->timings.requestDeadline);
  // SetParameterValues takes a list. Each per-WLAN route sends a list of exactly one triple.
  json params = json::array();
  params.push_back(std::move(triple));
  auto set = co_await ACSClient->SetParameterValues(deadline, deviceId, std::move(params));
  // On failure nothing else runs: no cache invalidation and no refresh.
  if (!set) {
    web::writeError(res, 500, set.error().message);
    co_return;
  }
  // Enable, hidden and the generic parameter route pass true. The SSID and password routes skip
  // the refresh.
  if (refresh) {
    // The cache is dropped before the refresh, so reads made afterwards do not return the state
    // from before the change.
    co_await ACSClient->InvalidateDeviceCache(deviceId);
    // The change is already in place; a refresh that fails or runs out of time only means the
    // ACS learns the new state later.
    (void)co_await ACSClient->RefreshObject(deadline, deviceId, kWLANConfiguration);
  }
  success(res, std::move(message));
}

// The per-WLAN operations check their input before any waiting starts and hand back the wait
// itself, so a waiting request carries no frame of theirs.
awaitable<void> WLANHandler::HandleToggleWLANEnable(web::Request& req, web::Response& res) const {
  // These functions are not coroutines. Path and body checks run synchronously, and only setOne's
  // coroutine stays alive while the ACS call is waited on.
  auto addr = wlanAddress(req);
  if (!addr) {
    web::writeError(res, 400, kInvalidPath);
    return answered();
  }
  auto enable = recordMember<std::string>(req.body, "enable");
  if (!enable) {
    web::writeError(res, 400, kInvalidJSON);
    return answered();
  }
  // `enable` is a JSON string, not a boolean. Example: {"enable":"1"} switches the WLAN on, while
  // {"enable":true} fails decoding with the invalid-JSON 400.
  if (*enable != "0" && *enable != "1") {
    web::writeError(res, 400, "enable must be 0 or 1");
    return answered();
  }
  bool on = *enable == "1";
  json triple = json::array({instancePath(addr->index, "Enable"), on, "xsd:boolean"});
  std::string message = "WLAN " + std::to_string(addr->index) + (on ? " diaktifkan" : " dinonaktifkan");
  return setOne(res, std::move(addr->deviceId), std::move(triple), true, std::move(message));
}

awaitable<void> WLANHandler::HandleSetWLANSSID(web::Request& req, web::Response& res) const {
  auto addr = wlanAddress(req);
  if (!addr) {
    web::writeError(res, 400, kInvalidPath);
    return answered();
  }
  auto ssid = recordMember<std::string>(req.body, "ssid");
  if (!ssid) {
    web::writeError(res, 400, kInvalidJSON);
    return answered();
  }
  if (ssid->empty()) {
    web::writeError(res, 400, "SSID tidak boleh kosong");
    return answered();
  }
  // Built before the next line moves *ssid away, so the reply still contains the new name.
  std::string message = "SSID WLAN " + std::to_string(addr->index) + " berhasil diubah menjadi " + *ssid;
  json triple = json::array({instancePath(addr->index, "SSID"), std::move(*ssid), "xsd:string"});
  return setOne(res, std::move(addr->deviceId), std::move(triple), false, std::move(message));
}

awaitable<void> WLANHandler::HandleSetWLANPassword(web::Request& req, web::Response& res) const {
  auto addr = wlanAddress(req);
  if (!addr) {
    web::writeError(res, 400, kInvalidPath);
    return answered();
  }
  auto password = recordMember<std::string>(req.body, "password");
  if (!password) {
    web::writeError(res, 400, kInvalidJSON);
    return answered();
  }
  if (password->empty()) {
    web::writeError(res, 400, "Password tidak boleh kosong");
    return answered();
  }
  // The passphrase lives under the WLAN's first PreSharedKey instance.
  json triple = json::array({instancePath(addr->index, "PreSharedKey.1.KeyPassphrase"), std::move(*password), "xsd:string"});
  std::string message = "Password WLAN " + std::to_string(addr->index) + " berhasil diubah";
  return setOne(res, std::move(addr->deviceId), std::move(triple), false, std::move(message));
}

awaitable<void> WLANHandler::HandleToggleWLANHidden(web::Request& req, web::Response& res) const {
  auto addr = wlanAddress(req);
  if (!addr) {
    web::writeError(res, 400, kInvalidPath);
    return answered();
  }
  // A missing or null "hidden" counts as false, so the SSID is made visible.
  auto hidden = recordMember<bool>(req.body, "hidden");
  if (!hidden) {
    web::writeError(res, 400, kInvalidJSON);
    return answered();
  }
  // The device stores the opposite flag. Example: hidden true sends SSIDAdvertisementEnabled
  // false.
  json triple = json::array({instancePath(addr->index, "SSIDAdvertisementEnabled"), !*hidden, "xsd:boolean"});
  std::string message = "SSID WLAN " + std::to_string(addr->index) + (*hidden ? " dibuat tersembunyi" : " dibuat terlihat");
  return setOne(res, std::move(addr->deviceId), std::move(triple), true, std::move(message));
}

awaitable<void> WLANHandler::HandleSetWLANParameter(web::Request& req, web::Response& res) const {
  auto addr = wlanAddress(req);
  if (!addr) {
    web::writeError(res, 400, kInvalidPath);
    return answered();
  }
  // The path is checked first, then the route, then the body, then the parameter. The first
  // failure picks which 400 is sent.
  std::string route = WLANParameterRoute(req.path);
  if (route.empty()) {
    web::writeError(res, 400, "parameter name not found in URL");
    return answered();
  }
  auto body = web::DecodeJSONBody(req.body);
  // Like recordMember, only an object or null is accepted. A null body leaves `member` null, and
  // WLANParameterValue answers "value must be a ...".
  if (!body || !(body->is_object() || body->is_null())) {
    web::writeError(res, 400, kInvalidJSON);
    return answered();
  }
  const WLANParameter* p = FindWLANParameter(route);
  if (!p) {
    web::writeError(res, 400, "unknown parameter: " + route);
    return answered();
  }
  const json* member = nullptr;
  if (body->is_object()) {
    auto it = body->find("value");
    if (it != body->end()) member = &*it;
  }
  auto value = WLANParameterValue(*p, member);
  if (!value) {
    web::writeError(res, 400, value.error().message);
    return answered();
  }
  // Example: channel 6 on WLAN 1 sends [".../WLANConfiguration.1.Channel", 6, "xsd:unsignedInt"].
  json triple = json::array({instancePath(addr->index, p->name), std::move(*value), std::string(p->xsdType)});
  std::string message = "Parameter " + route + " untuk WLAN " + std::to_string(addr->index) + " berhasil diubah";
  return setOne(res, std::move(addr->deviceId), std::move(triple), true, std::move(message));
}

}  // namespace handlers
