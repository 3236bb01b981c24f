// Every route that reads a body, with each kind of body: the first input byte picks the
// route, the second the Content-Type, the rest is the body. The handlers decode and check it,
// then meet an NBI that refuses every call.
#include "fuzz_target.hpp"
#include "handlers/wlan_handler.hpp"
#include "service.hpp"

namespace {

struct Route {
  std::string method;
  std::string target;
};

// Add a row for each new route that reads a body.
const std::vector<Route>& routes() {
  static const std::vector<Route> table = [] {
    std::vector<Route> r = {
        {"POST", "/api/auth/login"},
        {"POST", "/api/devices/DEV-1/wan/pppoe"},
        {"PUT", "/api/devices/DEV-1/wan/pppoe/2/1"},
        {"PATCH", "/api/devices/DEV-1/wan/pppoe/2/1"},
        {"POST", "/api/devices/DEV-1/wan/pppoe/2/1/vlan"},
        {"POST", "/api/devices/DEV-1/wan/pppoe/2/1/ipv6"},
        {"POST", "/api/devices/DEV-1/wan/pppoe/2/1/lan-binding"},
        {"POST", "/api/devices/DEV-1/wan/pppoe/2/1/addressing-type"},
        {"POST", "/api/debug/devices/DEV-1/set-parameter"},
        {"PUT", "/api/devices/DEV-1/acl/global"},
        {"POST", "/api/devices/DEV-1/acl/rules"},
        {"PUT", "/api/devices/DEV-1/acl/rules/1"},
        {"POST", "/api/devices/changewifi?id=DEV-1&wlan=5"},
        {"POST", "/api/devices/changessid?id=DEV-1"},
        {"PUT", "/api/devices/DEV-1/wlan/1/enable"},
        {"PUT", "/api/devices/DEV-1/wlan/1/ssid"},
        {"PUT", "/api/devices/DEV-1/wlan/1/password"},
        {"PUT", "/api/devices/DEV-1/wlan/1/hidden"},
        {"POST", "/api/devices/diagping?id=DEV-1"},
        {"POST", "/api/devices/diagspeed?id=DEV-1"},
        {"POST", "/api/devices/synchosts?id=DEV-1"},
        {"POST", "/api/provision/cms"},
        {"POST", "/api/devices/changewan?id=DEV-1&path=InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1"},
        {"POST", "/api/devices/addwan?id=DEV-1"},
        {"POST", "/api/devices/addwan-v2?id=DEV-1"},
    };
    for (const auto& p : handlers::WLANParameters())
      r.push_back({"PUT", "/api/devices/DEV-1/wlan/5/" + std::string(p.route)});
    return r;
  }();
  return table;
}

constexpr const char* kContentTypes[] = {
    "application/json",
    "application/x-www-form-urlencoded",
    "multipart/form-data; boundary=XyZ",
    "application/json; charset=utf-8",
    "text/plain",
};

}  // namespace

ACSGATE_FUZZ_TARGET(route_body) {
  if (size < 2) return 0;
  const Route& route = routes()[data[0] % routes().size()];
  web::Request req;
  req.method = route.method;
  req.target = route.target;
  web::SplitTarget(req.target, req);
  req.headers = {{"X-API-Key", "fuzz-key"}, {"Content-Type", kContentTypes[data[1] % std::size(kContentTypes)]}};
  req.body = std::string(fuzz::Text(data + 2, size - 2));
  req.remoteAddr = "127.0.0.1:40000";
  web::Response res = fuzz::Serve(req);

  ACSGATE_FUZZ_CHECK(res.status >= 200 && res.status <= 599);
  // A reply that says it is JSON is JSON, whatever the body held.
  if (res.GetHeader("Content-Type").starts_with("application/json"))
    ACSGATE_FUZZ_CHECK(!json::parse(res.body, nullptr, false).is_discarded());
  return 0;
}
