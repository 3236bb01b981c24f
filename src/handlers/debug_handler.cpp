#include "handlers/debug_handler.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/ascii.hpp"
#include "web/json_body.hpp"
#include "web/reply.hpp"

namespace handlers {
namespace {

// The path, value and type of one parameter. The value keeps the JSON kind it came in.
struct DebugSetParameterRequest {
  std::string Path;
  json Value;
  std::string Type;
};

// A field-tagged decode: members matched without case, absent ones empty (or null), any
// member of the wrong kind an error.
Result<DebugSetParameterRequest> decodeRequest(const std::string& body) {
  auto parsed = web::DecodeJSONBody(body);
  if (!parsed) return Fail(parsed.error());
  DebugSetParameterRequest r;
  if (parsed->is_null()) return r;
  if (!parsed->is_object()) return Fail("json: cannot unmarshal into DebugSetParameterRequest");
  for (auto [name, out] : {std::pair{"path", &r.Path}, std::pair{"type", &r.Type}}) {
    const json* m = web::FindMember(*parsed, name);
    if (!m || m->is_null()) continue;
    if (!m->is_string()) return Fail(std::string("json: cannot unmarshal into field ") + name);
    *out = m->get<std::string>();
  }
  if (const json* v = web::FindMember(*parsed, "value")) r.Value = *v;
  return r;
}

// Headers that describe the hop to the NBI, not this reply.
bool hopByHop(std::string_view name) {
  static constexpr std::array<std::string_view, 7> names = {"connection", "keep-alive", "proxy-connection",
                                                            "transfer-encoding", "te", "trailer", "upgrade"};
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return EqualFoldASCII(n, name); });
}

}  // namespace

awaitable<void> DebugHandler::HandleSetParameter(web::Request& req, web::Response& res) const {
  std::string deviceId = req.PathValue("device_id");
  if (deviceId.empty()) {
    web::writeError(res, 400, "device_id is required");
    co_return;
  }
  if (deviceId.find('-') == std::string::npos) {
    auto found = co_await ACSClient->LookupDeviceBySerial(deviceId);
    if (!found) {
      web::writeError(res, 404, "Device with serial " + deviceId + " not found");
      co_return;
    }
    deviceId = *found;
  }
  auto body = decodeRequest(req.body);
  if (!body) {
    web::writeError(res, 400, "invalid JSON payload");
    co_return;
  }

  // Members in byte order, which is also the order name, parameterValues.
  json task;
  task["name"] = "setParameterValues";
  task["parameterValues"] = json::array({json::array({body->Path, body->Value, body->Type})});
  std::string url = ACSClient->BaseURL + "/devices/" + acs::EscapePathSegment(deviceId) +
                    "/tasks?connection_request=true";
  // Bound to the client: when it goes away, so does the call.
  auto reply = co_await ACSClient->HTTPClient->Do(std::string("POST"), std::move(url), JSONText(task), NoDeadline(),
                                                  req.ClientGone());
  if (!reply) {
    if (reply.error().transport) web::writeError(res, 502, "failed to contact GenieACS: " + reply.error().message);
    else web::writeError(res, 500, "failed to create request: " + reply.error().message);
    co_return;
  }
  for (const auto& [name, value] : reply->headers)
    if (!hopByHop(name)) res.AddHeader(name, value);
  res.WriteHeader(reply->status);
  res.Write(reply->body);
}

}  // namespace handlers
