#include "handlers/wan_handler.hpp"

#include <charconv>

#include "provisioning/wan_provisioning.hpp"
#include "web/json_body.hpp"
#include "web/reply.hpp"

namespace handlers {
namespace {

// Flows run to their end even when the client goes away: the deadline is the flow's own.
constexpr auto kFlowTimeout = std::chrono::seconds(60);
const char* kInvalidJSON = "invalid JSON payload";
const char* kInvalidPath = "invalid path parameters";

struct ConnectionAddress {
  std::string deviceId;
  std::int64_t wan = 0;
  std::int64_t ppp = 0;
};

std::optional<ConnectionAddress> pathValues(const web::Request& req) {
  ConnectionAddress a;
  a.deviceId = req.PathValue("device_id");
  auto wan = ParseIndex(req.PathValue("wan_index"));
  auto ppp = ParseIndex(req.PathValue("ppp_index"));
  if (a.deviceId.empty() || !wan || !ppp) return std::nullopt;
  a.wan = *wan;
  a.ppp = *ppp;
  return a;
}

void reply(web::Response& res, const Result<provisioning::WANProvisioningResponse>& r) {
  if (!r) {
    web::writeError(res, 500, r.error().message);
    return;
  }
  ordered_json j = *r;
  web::writeJSON(res, 200, j);
}

}  // namespace

std::optional<std::int64_t> ParseIndex(const std::string& text) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') {
    ++b;
    if (b != e && *b == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  auto r = std::from_chars(b, e, v);
  if (b == e || r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

awaitable<void> WANHandler::HandleAddWAN(web::Request& req, web::Response& res) const {
  std::string deviceId = req.PathValue("device_id");
  if (deviceId.empty()) {
    web::writeError(res, 400, "device_id is required");
    co_return;
  }
  auto body = provisioning::ParseWANProvisioningRequest(req.body);
  if (!body) {
    web::writeError(res, 400, kInvalidJSON);
    co_return;
  }
  body->DeviceID = deviceId;
  auto r = co_await provisioning::FlowAddWAN(*ACSClient, DeadlineIn(kFlowTimeout), std::move(*body), Repo);
  reply(res, r);
}

awaitable<void> WANHandler::HandleWANMethodRouter(web::Request& req, web::Response& res) const {
  if (req.method == "PUT") {
    std::string action = "EDIT";
    co_await processEditAction(req, res, std::move(action), true);
  } else if (req.method == "PATCH") {
    co_await HandlePatchWAN(req, res);
  } else {
    web::PlainError(res, "Method Not Allowed", 405);
  }
}

awaitable<void> WANHandler::HandlePatchWAN(web::Request& req, web::Response& res) const {
  auto addr = pathValues(req);
  if (!addr) {
    web::writeError(res, 400, kInvalidPath);
    co_return;
  }
  auto body = provisioning::ParseWANProvisioningRequest(req.body);
  if (!body) {
    web::writeError(res, 400, kInvalidJSON);
    co_return;
  }
  body->DeviceID = addr->deviceId;
  auto r = co_await provisioning::FlowPatchWAN(*ACSClient, DeadlineIn(kFlowTimeout), addr->deviceId, addr->wan, addr->ppp,
                                      std::move(*body), Repo);
  reply(res, r);
}

awaitable<void> WANHandler::processEditAction(web::Request& req, web::Response& res, std::string action,
                                              bool parseBody) const {
  provisioning::WANProvisioningRequest body;
  if (parseBody) {
    auto parsed = provisioning::ParseWANProvisioningRequest(req.body);
    if (!parsed) {
      web::writeError(res, 400, kInvalidJSON);
      co_return;
    }
    body = std::move(*parsed);
  }
  co_await processEditActionWithReq(req, res, std::move(action), std::move(body));
}

awaitable<void> WANHandler::processEditActionWithReq(web::Request& req, web::Response& res, std::string action,
                                                     provisioning::WANProvisioningRequest body) const {
  auto addr = pathValues(req);
  if (!addr) {
    web::writeError(res, 400, kInvalidPath);
    co_return;
  }
  body.DeviceID = addr->deviceId;
  auto r = co_await provisioning::FlowEditWAN(*ACSClient, DeadlineIn(kFlowTimeout), std::move(action), addr->deviceId,
                                     addr->wan, addr->ppp, std::move(body), Repo);
  reply(res, r);
}

awaitable<void> WANHandler::HandleEnableWAN(web::Request& req, web::Response& res) const {
  provisioning::WANProvisioningRequest body;
  body.Enable = true;
  std::string action = "ENABLE";
  co_await processEditActionWithReq(req, res, std::move(action), std::move(body));
}

awaitable<void> WANHandler::HandleDisableWAN(web::Request& req, web::Response& res) const {
  provisioning::WANProvisioningRequest body;
  body.Enable = false;
  std::string action = "DISABLE";
  co_await processEditActionWithReq(req, res, std::move(action), std::move(body));
}

awaitable<void> WANHandler::HandleVLANWAN(web::Request& req, web::Response& res) const {
  std::string action = "VLAN";
  co_await processEditAction(req, res, std::move(action), true);
}

awaitable<void> WANHandler::HandleIPv6WAN(web::Request& req, web::Response& res) const {
  std::string action = "IPV6";
  co_await processEditAction(req, res, std::move(action), true);
}

awaitable<void> WANHandler::HandleLANBindingWAN(web::Request& req, web::Response& res) const {
  if (!pathValues(req)) {
    web::writeError(res, 400, kInvalidPath);
    co_return;
  }
  std::string action = "LAN_BINDING";
  co_await processEditAction(req, res, std::move(action), true);
}

awaitable<void> WANHandler::HandleAddressingTypeWAN(web::Request& req, web::Response& res) const {
  if (!pathValues(req)) {
    web::writeError(res, 400, kInvalidPath);
    co_return;
  }
  auto parsed = web::DecodeJSONBody(req.body);
  std::string type;
  bool ok = parsed.has_value() && (parsed->is_object() || parsed->is_null());
  if (ok && parsed->is_object()) {
    const json* m = web::FindMember(*parsed, "addressing_type");
    if (m && !m->is_null()) {
      if (m->is_string()) type = m->get<std::string>();
      else ok = false;
    }
  }
  if (!ok) {
    web::writeError(res, 400, kInvalidJSON);
    co_return;
  }
  if (type != "PPPoE" && type != "IPoE") {
    web::writeError(res, 400, "addressing_type must be PPPoE or IPoE");
    co_return;
  }
  provisioning::WANProvisioningRequest body;
  body.AddressingType = type;
  std::string action = "ADDRESSING_TYPE";
  co_await processEditActionWithReq(req, res, std::move(action), std::move(body));
}

}  // namespace handlers
