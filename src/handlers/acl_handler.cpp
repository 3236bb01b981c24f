#include "handlers/acl_handler.hpp"

#include "operations/acl.hpp"
#include "web/form.hpp"
#include "web/json_body.hpp"
#include "web/reply.hpp"

namespace handlers {
namespace {

// The operation goes on after the client has gone: the deadline is its own.
constexpr auto kACLTimeout = std::chrono::seconds(60);

using operations::OptionalText;

struct RuleFields {
  OptionalText direction;
  OptionalText protocol;
  OptionalText enable;
};

// Only this exact value means a JSON body; with parameters appended it is read as a form.
bool jsonBody(const web::Request& req) { return req.Header("Content-Type") == "application/json"; }

// A form value, with an empty one counted as absent.
OptionalText formField(const web::Form& form, std::string_view name) {
  std::string v = form.Get(name);
  if (v.empty()) return std::nullopt;
  return v;
}

// Decodes the three rule members of a JSON body as a field-tagged decoder does: a syntax
// error fills nothing; a member of the wrong kind is left out and sets `failed`, the others
// are still filled. Null leaves a member absent; other members are ignored.
RuleFields decodeRuleJSON(const std::string& body, bool& failed) {
  RuleFields f;
  failed = false;
  auto parsed = web::DecodeJSONBody(body);
  if (!parsed) {
    failed = true;
    return f;
  }
  if (parsed->is_null()) return f;
  if (!parsed->is_object()) {
    failed = true;
    return f;
  }
  auto take = [&](const char* name, OptionalText& out) {
    const json* m = web::FindMember(*parsed, name);
    if (!m || m->is_null()) return;
    if (m->is_string()) out = m->get<std::string>();
    else failed = true;
  };
  take("direction", f.direction);
  take("protocol", f.protocol);
  take("enable", f.enable);
  return f;
}

RuleFields formRuleFields(const web::Request& req) {
  web::Form form = web::ParseForm(req);
  return RuleFields{formField(form, "direction"), formField(form, "protocol"), formField(form, "enable")};
}

void success(web::Response& res, std::string_view message) {
  res.SetHeader("Content-Type", "application/json");
  res.WriteHeader(200);
  res.Write(R"({"status":"success", "message":)");
  res.Write(JSONText(json(std::string(message))));
  res.Write("}");
}

// Plain-text reply whose text is itself an error object, valid JSON whatever the message holds.
void failure(web::Response& res, int status, std::string_view message) {
  web::PlainError(res, JSONText(json{{"error", std::string(message)}}), status);
}

}  // namespace

awaitable<void> ACLHandler::HandleSetGlobalACL(web::Request& req, web::Response& res) const {
  std::string deviceId = req.PathValue("device_id");
  if (deviceId.empty()) {
    failure(res, 400, "device_id is required");
    co_return;
  }
  std::string enable;
  if (jsonBody(req)) {
    // Only `enable` is read; a body that does not decode, or an `enable` that is not a
    // string, leaves it empty.
    auto parsed = web::DecodeJSONBody(req.body);
    const json* m = parsed && parsed->is_object() ? web::FindMember(*parsed, "enable") : nullptr;
    if (m && m->is_string()) enable = m->get<std::string>();
  } else {
    enable = web::ParseForm(req).Get("enable");
  }
  if (enable.empty()) {
    failure(res, 400, "enable parameter is required");
    co_return;
  }
  auto r = co_await operations::SetGlobalACL(*ACSClient, DeadlineIn(kACLTimeout), deviceId, enable);
  if (!r) {
    failure(res, 500, r.error().message);
    co_return;
  }
  success(res, "Global ACL updated");
}

awaitable<void> ACLHandler::HandleAddACLRule(web::Request& req, web::Response& res) const {
  std::string deviceId = req.PathValue("device_id");
  if (deviceId.empty()) {
    failure(res, 400, "device_id is required");
    co_return;
  }
  RuleFields f;
  if (jsonBody(req)) {
    bool failed = false;
    f = decodeRuleJSON(req.body, failed);
    // A body that does not decode still creates the rule, with the device's own defaults.
    if (failed) f = RuleFields{};
  } else {
    f = formRuleFields(req);
  }
  auto r = co_await operations::AddACLRule(*ACSClient, DeadlineIn(kACLTimeout), deviceId, f.direction, f.protocol,
                                           f.enable);
  if (!r) {
    failure(res, 500, r.error().message);
    co_return;
  }
  success(res, "ACL Rule added");
}

awaitable<void> ACLHandler::HandleDeleteACLRule(web::Request& req, web::Response& res) const {
  std::string deviceId = req.PathValue("device_id");
  std::string ruleIndex = req.PathValue("rule_index");
  if (deviceId.empty() || ruleIndex.empty()) {
    failure(res, 400, "device_id and rule_index are required");
    co_return;
  }
  auto r = co_await operations::DeleteACLRule(*ACSClient, DeadlineIn(kACLTimeout), deviceId, ruleIndex);
  if (!r) {
    failure(res, 500, r.error().message);
    co_return;
  }
  success(res, "ACL Rule deleted");
}

awaitable<void> ACLHandler::HandleSetACLRuleParams(web::Request& req, web::Response& res) const {
  std::string deviceId = req.PathValue("device_id");
  std::string ruleIndex = req.PathValue("rule_index");
  if (deviceId.empty() || ruleIndex.empty()) {
    failure(res, 400, "device_id and rule_index are required");
    co_return;
  }
  RuleFields f;
  if (jsonBody(req)) {
    bool failed = false;  // what did decode is used
    f = decodeRuleJSON(req.body, failed);
  } else {
    f = formRuleFields(req);
  }
  auto r = co_await operations::SetACLRuleParams(*ACSClient, DeadlineIn(kACLTimeout), deviceId, ruleIndex,
                                                 f.direction, f.enable, f.protocol);
  if (!r) {
    failure(res, 500, r.error().message);
    co_return;
  }
  success(res, "ACL Rule parameters updated");
}

}  // namespace handlers
