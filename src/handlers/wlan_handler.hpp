#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "acs/client.hpp"
#include "common/result.hpp"
#include "web/request.hpp"

namespace handlers {

// The Wi-Fi endpoints: the legacy changes keyed by the query's `id`, which only post their task,
// and the per-WLAN family under /api/devices/{device_id}/wlan/{wlan_index}/, which holds the
// request until the device has run the task (one deadline for all of a request's ACS calls,
// independent of the client's connection).
struct WLANHandler {
  std::shared_ptr<const acs::Client> ACSClient;

  awaitable<void> DeviceChangeWiFi(web::Request& req, web::Response& res) const;
  awaitable<void> DeviceChangeSSID(web::Request& req, web::Response& res) const;
  awaitable<void> DeviceSyncWiFi(web::Request& req, web::Response& res) const;
  awaitable<void> DeviceRefreshWLAN(web::Request& req, web::Response& res) const;

  awaitable<void> HandleToggleWLANEnable(web::Request& req, web::Response& res) const;
  awaitable<void> HandleSetWLANSSID(web::Request& req, web::Response& res) const;
  awaitable<void> HandleSetWLANPassword(web::Request& req, web::Response& res) const;
  awaitable<void> HandleToggleWLANHidden(web::Request& req, web::Response& res) const;

  // Every radio and security parameter route; which one is meant comes from the path.
  awaitable<void> HandleSetWLANParameter(web::Request& req, web::Response& res) const;

 private:
  awaitable<void> setOne(web::Response& res, std::string deviceId, json triple, bool refresh, std::string message) const;
};

enum class JSONKind { Boolean, Number, String };

// Integer bounds a number must fall in once its fraction is dropped.
struct IntegerLimits {
  std::int64_t min;
  std::int64_t max;
};

// One radio or security parameter of a WLAN instance: the route's last segment, the TR-069
// name under InternetGatewayDevice.LANDevice.1.WLANConfiguration.{n}, the JSON kind "value"
// must have, the xsd type it is sent with and, for numbers, the integers passed on.
struct WLANParameter {
  std::string_view route;
  std::string_view name;
  JSONKind kind;
  std::string_view xsdType;
  IntegerLimits limits;
};

std::span<const WLANParameter> WLANParameters();
const WLANParameter* FindWLANParameter(std::string_view route);

// The value to send for `value` (null when the member is absent): numbers lose their fraction
// and go out as integers. The error is the request's 400 text.
Result<json> WLANParameterValue(const WLANParameter& p, const json* value);

// The segment two places after the first "wlan" segment that has two segments after it; ""
// when there is none.
std::string WLANParameterRoute(std::string_view path);

}  // namespace handlers
