/*
 * Serves the JSON API for single WAN connections addressed by device_id, wan_index and ppp_index
 * path values. No handler is a coroutine: each checks its path and body at once and, on failure,
 * writes a 400 and returns the already-answered awaitable; otherwise it returns replyWhenDone
 * around a provisioning flow with its own 60-second deadline. Edit-style routes all go through
 * processEditActionWithReq, which sets the device id from the path and names the action logged by
 * FlowEditWAN. ParseIndex is also the index parser used by the device page's routes.
 */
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

// All three values are required; an index only has to parse, so "0" is accepted here.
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

// A failed flow becomes a 500 with its message; a success is serialized as ordered_json.
void reply(web::Response& res, const Result<provisioning::WANProvisioningResponse>& r) {
  if (!r) {
    web::writeError(res, 500, r.error().message);
    return;
  }
  ordered_json j = *r;
  web::writeJSON(res, 200, j);
}

// Awaits a flow and writes its reply. The handlers of the connection routes are not
// coroutines: they check and parse at once and hand the flow here, so this is the only frame
// of theirs that a request waiting a minute for its device keeps.
awaitable<void> replyWhenDone(awaitable<Result<provisioning::WANProvisioningResponse>> flow, web::Response& res) {
  auto r = co_await std::move(flow);
  reply(res, r);
}

// Writes the reply synchronously and returns an awaitable with nothing left to do.
awaitable<void> answerError(web::Response& res, int status, std::string_view message) {
  web::writeError(res, status, message);
  return web::Answered();
}

}  // namespace

// A leading '+' is skipped, but "+-7" is refused, since from_chars would then read the '-'. "-7"
// gives -7, "+7" gives 7; empty text, "+" alone, trailing characters such as "7a", and values
// outside int64 give nullopt.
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
  if (deviceId.empty()) return answerError(res, 400, "device_id is required");
  auto body = provisioning::ParseWANProvisioningRequest(req.body);
  if (!body) return answerError(res, 400, kInvalidJSON);
  // The path's device id replaces any in the body.
  body->DeviceID = deviceId;
  return replyWhenDone(provisioning::FlowAddWAN(*ACSClient, DeadlineIn(kFlowTimeout), std::move(*body), Repo), res);
}

awaitable<void> WANHandler::HandleWANMethodRouter(web::Request& req, web::Response& res) const {
  // PUT is a full edit logged as EDIT; PATCH goes to FlowPatchWAN; every other method gets 405.
  if (req.method == "PUT") return processEditAction(req, res, "EDIT", true);
  if (req.method == "PATCH") return HandlePatchWAN(req, res);
  web::PlainError(res, "Method Not Allowed", 405);
  return web::Answered();
}

awaitable<void> WANHandler::HandlePatchWAN(web::Request& req, web::Response& res) const {
  auto addr = pathValues(req);
  if (!addr) return answerError(res, 400, kInvalidPath);
  auto body = provisioning::ParseWANProvisioningRequest(req.body);
  if (!body) return answerError(res, 400, kInvalidJSON);
  body->DeviceID = addr->deviceId;
  return replyWhenDone(provisioning::FlowPatchWAN(*ACSClient, DeadlineIn(kFlowTimeout), addr->deviceId, addr->wan,
                                                  addr->ppp, std::move(*body), Repo),
                       res);
}

awaitable<void> WANHandler::processEditAction(web::Request& req, web::Response& res, std::string action,
                                              bool parseBody) const {
  provisioning::WANProvisioningRequest body;
  // Without parseBody the flow gets a default request; every caller here passes true.
  if (parseBody) {
    auto parsed = provisioning::ParseWANProvisioningRequest(req.body);
    if (!parsed) return answerError(res, 400, kInvalidJSON);
    body = std::move(*parsed);
  }
  return processEditActionWithReq(req, res, std::move(action), std::move(body));
}

awaitable<void> WANHandler::processEditActionWithReq(web::Request& req, web::Response& res, std::string action,
                                                     provisioning::WANProvisioningRequest body) const {
  auto addr = pathValues(req);
  if (!addr) return answerError(res, 400, kInvalidPath);
  // As in HandleAddWAN, the path decides the device.
  body.DeviceID = addr->deviceId;
  return replyWhenDone(provisioning::FlowEditWAN(*ACSClient, DeadlineIn(kFlowTimeout), std::move(action), addr->deviceId,
                                                 addr->wan, addr->ppp, std::move(body), Repo),
                       res);
}

awaitable<void> WANHandler::HandleEnableWAN(web::Request& req, web::Response& res) const {
  provisioning::WANProvisioningRequest body;
  // The body is never read; the request carries only Enable.
  body.Enable = true;
  return processEditActionWithReq(req, res, "ENABLE", std::move(body));
}

awaitable<void> WANHandler::HandleDisableWAN(web::Request& req, web::Response& res) const {
  provisioning::WANProvisioningRequest body;
  body.Enable = false;
  return processEditActionWithReq(req, res, "DISABLE", std::move(body));
}

awaitable<void> WANHandler::HandleVLANWAN(web::Request& req, web::Response& res) const {
  return processEditAction(req, res, "VLAN", true);
}

awaitable<void> WANHandler::HandleIPv6WAN(web::Request& req, web::Response& res) const {
  return processEditAction(req, res, "IPV6", true);
}

awaitable<void> WANHandler::HandleLANBindingWAN(web::Request& req, web::Response& res) const {
  // The path is checked before the body, so a bad path reports kInvalidPath even when the JSON is
  // bad too.
  if (!pathValues(req)) return answerError(res, 400, kInvalidPath);
  return processEditAction(req, res, "LAN_BINDING", true);
}

awaitable<void> WANHandler::HandleAddressingTypeWAN(web::Request& req, web::Response& res) const {
  if (!pathValues(req)) return answerError(res, 400, kInvalidPath);
  auto parsed = web::DecodeJSONBody(req.body);
  std::string type;
  // A null body or a missing or null member leaves `type` empty, and that fails the check below:
  // {} gives "addressing_type must be PPPoE or IPoE", while {"addressing_type": 5} gives
  // kInvalidJSON.
  bool ok = parsed.has_value() && (parsed->is_object() || parsed->is_null());
  if (ok && parsed->is_object()) {
    const json* m = web::FindMember(*parsed, "addressing_type");
    if (m && !m->is_null()) {
      if (m->is_string()) type = m->get<std::string>();
      else ok = false;
    }
  }
  if (!ok) return answerError(res, 400, kInvalidJSON);
  if (type != "PPPoE" && type != "IPoE") return answerError(res, 400, "addressing_type must be PPPoE or IPoE");
  provisioning::WANProvisioningRequest body;
  body.AddressingType = type;
  return processEditActionWithReq(req, res, "ADDRESSING_TYPE", std::move(body));
}

}  // namespace handlers
