/*
 * Wires each handler object to its method and path pattern and wraps the router in logging,
 * metrics and CORS layers. BuildRouter creates each handler once from the shared dependencies. It
 * registers login, probes, the speed-test transfers and swagger directly, and every other route
 * through AuthMiddleware. ServerOptionsFor lets the server ask the router which requests take a
 * streamed body. BuildChain puts the router innermost.
 */
#include "handlers/routes.hpp"

#include "handlers/acl_handler.hpp"
#include "handlers/auth.hpp"
#include "handlers/debug_handler.hpp"
#include "handlers/device_handler.hpp"
#include "handlers/diag_handler.hpp"
#include "handlers/wan_handler.hpp"
#include "handlers/hosts_handler.hpp"
#include "handlers/provision_handler.hpp"
#include "repository/noop_provision_repository.hpp"
#include "handlers/wlan_handler.hpp"
#include "handlers/swagger_handler.hpp"
#include "web/cors.hpp"
#include "web/request_log.hpp"
#include "web/request_metrics.hpp"

namespace handlers {
namespace {

// Binds a handler object's operation; the object is kept alive by the route, which lives as
// long as the router. Not a coroutine itself: one frame fewer for every waiting request.
template <class H>
web::Handler bind(std::shared_ptr<H> h, awaitable<void> (H::*op)(web::Request&, web::Response&) const) {
  // The returned coroutine reaches the object through *h; the route's copy of h keeps that object
  // alive for as long as the router holds the route.
  return [h, op](web::Request& req, web::Response& res) -> awaitable<void> { return ((*h).*op)(req, res); };
}

}  // namespace

std::shared_ptr<web::Router> BuildRouter(const Deps& deps) {
  auto r = std::make_shared<web::Router>();
  // Built with no dependencies; only its login operation is routed.
  auto auth = std::make_shared<AuthHandler>();
  auto device = std::make_shared<DeviceHandler>(DeviceHandler{deps.client});
  auto hosts = std::make_shared<HostsHandler>(HostsHandler{deps.client});
  auto wan = std::make_shared<WANHandler>(WANHandler{deps.client, deps.wanRepo, deps.activity});
  // The default ping target comes from the dependencies.
  auto diag = std::make_shared<DiagHandler>(DiagHandler{deps.client, deps.defaultPingTarget});
  auto wlan = std::make_shared<WLANHandler>(WLANHandler{deps.client});
  auto acl = std::make_shared<ACLHandler>(ACLHandler{deps.client});
  auto debug = std::make_shared<DebugHandler>(DebugHandler{deps.client});
  auto provisionRepo = deps.provisionRepo;
  // Without a configured repository, the provisioning routes use NoOpProvisionRepository, so they
  // are always registered.
  if (!provisionRepo) provisionRepo = std::make_shared<repository::NoOpProvisionRepository>();
  auto provision = std::make_shared<ProvisionHandler>(ProvisionHandler{provisionRepo});
  // Captures r by reference, which holds because guarded is only called inside this function.
  auto guarded = [&](const std::string& pattern, web::Handler h) { r->Handle(pattern, AuthMiddleware(std::move(h))); };

  // Login, the probes, the speed-test transfers and swagger are registered without AuthMiddleware.
  r->Handle("POST /api/auth/login", bind(auth, &AuthHandler::LoginSubmit));
  // No remember period is passed, so readiness outcomes are kept for the default one second.
  auto probes = std::make_shared<ProbesHandler>(deps.readiness, deps.metrics);
  r->Handle("GET /healthz", bind(probes, &ProbesHandler::Healthz));
  r->Handle("GET /readyz", bind(probes, &ProbesHandler::Readyz));
  r->Handle("GET /metrics", bind(probes, &ProbesHandler::Metrics));
  guarded("GET /api/devices", bind(device, &DeviceHandler::Dashboard));
  guarded("POST /api/devices/refresh", bind(device, &DeviceHandler::RefreshDevices));
  guarded("GET /api/devices/detail", bind(device, &DeviceHandler::DeviceDetail));
  guarded("GET /api/serial/{serial}", bind(device, &DeviceHandler::GetDeviceBySerial));
  guarded("POST /api/devices/reboot", bind(device, &DeviceHandler::DeviceReboot));
  guarded("POST /api/devices/changewan", bind(wan, &WANHandler::DeviceChangeWAN));
  guarded("POST /api/devices/addwan", bind(wan, &WANHandler::DeviceAddWAN));
  guarded("POST /api/devices/addwan-v2", bind(wan, &WANHandler::DeviceAddWANv2));
  guarded("DELETE /api/devices/deletewan", bind(wan, &WANHandler::DeviceDeleteWAN));
  guarded("POST /api/devices/refreshwan", bind(wan, &WANHandler::DeviceRefreshWAN));
  guarded("GET /api/devices/wan", bind(wan, &WANHandler::GetDeviceWAN));
  guarded("POST /api/devices/diagping", bind(diag, &DiagHandler::DeviceDiagPing));
  guarded("POST /api/devices/diagspeed", bind(diag, &DiagHandler::DeviceDiagSpeed));
  guarded("GET /api/devices/diagcheck", bind(diag, &DiagHandler::DeviceDiagCheck));
  guarded("POST /api/devices/synchosts", bind(diag, &DiagHandler::DeviceSyncHosts));
  // Devices fetch the speed-test transfer without credentials.
  r->Handle("GET /api/devices/diag/download", bind(diag, &DiagHandler::DiagSpeedDownload));
  // Registered as streaming so this body is not read whole before the handler runs;
  // ServerOptionsFor is how the server learns this.
  r->HandleStreamingBody("POST /api/devices/diag/upload", bind(diag, &DiagHandler::DiagSpeedUpload));
  guarded("POST /api/devices/changewifi", bind(wlan, &WLANHandler::DeviceChangeWiFi));
  guarded("POST /api/devices/changessid", bind(wlan, &WLANHandler::DeviceChangeSSID));
  guarded("POST /api/devices/syncwifi", bind(wlan, &WLANHandler::DeviceSyncWiFi));
  guarded("POST /api/debug/devices/{device_id}/set-parameter", bind(debug, &DebugHandler::HandleSetParameter));
  guarded("PUT /api/devices/{device_id}/acl/global", bind(acl, &ACLHandler::HandleSetGlobalACL));
  guarded("POST /api/devices/{device_id}/acl/rules", bind(acl, &ACLHandler::HandleAddACLRule));
  guarded("DELETE /api/devices/{device_id}/acl/rules/{rule_index}", bind(acl, &ACLHandler::HandleDeleteACLRule));
  guarded("PUT /api/devices/{device_id}/acl/rules/{rule_index}", bind(acl, &ACLHandler::HandleSetACLRuleParams));
  guarded("POST /api/provision/cms", bind(provision, &ProvisionHandler::Submit));
  guarded("GET /api/provision/status/{serial}", bind(provision, &ProvisionHandler::GetStatus));
  guarded("GET /api/devices/{device_id}/hosts", bind(hosts, &HostsHandler::GetDeviceHosts));
  guarded("POST /api/devices/{device_id}/hosts/refresh", bind(hosts, &HostsHandler::HandleRefreshHosts));
  // Shared by the connection routes below; unlike them, the bare pattern is registered with no
  // method.
  const std::string conn = "/api/devices/{device_id}/wan/pppoe/{wan_index}/{ppp_index}";
  guarded("POST /api/devices/{device_id}/wan/pppoe", bind(wan, &WANHandler::HandleAddWAN));
  guarded(conn, bind(wan, &WANHandler::HandleWANMethodRouter));
  guarded("POST " + conn + "/enable", bind(wan, &WANHandler::HandleEnableWAN));
  guarded("POST " + conn + "/disable", bind(wan, &WANHandler::HandleDisableWAN));
  guarded("POST " + conn + "/vlan", bind(wan, &WANHandler::HandleVLANWAN));
  guarded("POST " + conn + "/ipv6", bind(wan, &WANHandler::HandleIPv6WAN));
  guarded("POST " + conn + "/lan-binding", bind(wan, &WANHandler::HandleLANBindingWAN));
  guarded("GET /api/devices/{device_id}/parameters", bind(device, &DeviceHandler::GetDeviceParameters));
  guarded("POST " + conn + "/addressing-type", bind(wan, &WANHandler::HandleAddressingTypeWAN));
  guarded("POST /api/devices/refreshwlan", bind(wlan, &WLANHandler::DeviceRefreshWLAN));
  const std::string wlanPrefix = "PUT /api/devices/{device_id}/wlan/{wlan_index}/";
  guarded(wlanPrefix + "enable", bind(wlan, &WLANHandler::HandleToggleWLANEnable));
  guarded(wlanPrefix + "ssid", bind(wlan, &WLANHandler::HandleSetWLANSSID));
  guarded(wlanPrefix + "password", bind(wlan, &WLANHandler::HandleSetWLANPassword));
  guarded(wlanPrefix + "hidden", bind(wlan, &WLANHandler::HandleToggleWLANHidden));
  // One route per row of the parameter table, all served by the same operation.
  for (const auto& p : WLANParameters())
    guarded(wlanPrefix + std::string(p.route), bind(wlan, &WLANHandler::HandleSetWLANParameter));
  auto swagger = std::make_shared<SwaggerHandler>();
  // With no spec supplied, an empty string is served instead.
  swagger->swaggerSpec = deps.swaggerSpec ? deps.swaggerSpec : std::make_shared<const std::string>();
  r->Handle("GET /swagger/openapi.yaml", bind(swagger, &SwaggerHandler::handleSwaggerSpec));
  // The trailing slash makes this a folder pattern for the swagger assets.
  r->Handle("GET /swagger/", bind(swagger, &SwaggerHandler::ServeFolder));
  return r;
}

web::ServerOptions ServerOptionsFor(std::shared_ptr<web::Router> router, web::ServerOptions base) {
  // The server asks this before reading a body; the lambda's copy keeps the router alive.
  base.streamBody = [router](const web::Request& head) { return router->StreamsBody(head); };
  return base;
}

web::Handler BuildChain(std::shared_ptr<web::Router> router, std::vector<std::string> corsOrigins,
                        std::shared_ptr<metrics::Metrics> metrics) {
  // Layers from the outside in: logger with metrics, then CORS, then the router, so every request
  // passes through the logger whatever CORS does with it.
  web::CORSOptions cors;
  cors.allowedOrigins = std::move(corsOrigins);
  // Captures the router by shared_ptr, so the chain keeps it alive.
  web::Handler inner = [router](web::Request& req, web::Response& res) -> awaitable<void> {
    return router->Serve(req, res);
  };
  // The metrics count each request from inside the logger's frame: one frame for both.
  return web::RequestLogger(web::MetricsObserver(std::move(metrics)))(web::CORS(std::move(cors))(std::move(inner)));
}

}  // namespace handlers
