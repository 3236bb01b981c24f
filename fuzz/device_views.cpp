// Device documents as the NBI sends them, read by every view and rendered as the detail and
// parameter replies.
#include "fuzz_target.hpp"
#include "handlers/device_detail.hpp"
#include "handlers/device_handler.hpp"
#include "support.hpp"
#include "views/device_service.hpp"
#include "views/lan_host.hpp"
#include "views/parameter_value.hpp"

using views::DeviceService;

ACSGATE_FUZZ_TARGET(device_views) {
  // The parse runs without exceptions: text that is not JSON comes back discarded and ends the
  // run, so every view below receives valid JSON of any type, not only objects.
  json doc = json::parse(fuzz::Text(data, size), nullptr, false);
  if (doc.is_discarded()) return 0;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));  // 2026-01-01

  auto wans = DeviceService::ExtractWANs(doc);
  auto acl = DeviceService::ExtractACLs(doc);
  auto wifi = DeviceService::ReadWiFi(doc);
  // The WLAN list always has eight entries, whatever the document holds or lacks.
  ACSGATE_FUZZ_CHECK(wifi.WLANList.size() == 8);
  (void)DeviceService::ReadDiagnostics(doc);
  (void)DeviceService::CountWLANMembers(doc);
  (void)views::GetParameterValue(doc, "InternetGatewayDevice.DeviceInfo.SerialNumber");
  auto hosts = views::ExtractHosts(doc);
  // A host row reaches the list only with a MAC address.
  for (const auto& h : hosts) ACSGATE_FUZZ_CHECK(!h.MACAddress.empty());
  (void)JSONText(ordered_json(wans));
  (void)JSONText(ordered_json(acl.Rules));
  (void)JSONText(ordered_json(hosts));

  json written = doc;
  // Both extractors write onto a copy: an object or null gains _WLANList and _PingState, and any
  // other type must come back unchanged.
  DeviceService::ExtractWiFi(written);
  DeviceService::ExtractDiagnostics(written);
  if (doc.is_object() || doc.is_null()) ACSGATE_FUZZ_CHECK(written.contains("_WLANList") && written.contains("_PingState"));
  else ACSGATE_FUZZ_CHECK(written == doc);

  // The detail reply is spliced together by hand: it must still be one JSON object.
  for (bool lite : {false, true}) {
    // Each pass gets a fresh copy, so nothing the full pass does to its argument reaches the lite
    // pass.
    json copy = doc;
    std::string text = handlers::DetailReplyText(copy, hosts, lite, now);
    auto reply = json::parse(text, nullptr, false);
    ACSGATE_FUZZ_CHECK(reply.is_object() && reply["data"].is_object());
  }

  // Flattening starts from an empty prefix at the root and appends to an empty array.
  ordered_json rows = ordered_json::array();
  handlers::flattenTR069Node("", doc, rows);
  (void)JSONText(rows);
  return 0;
}
