/*
 * Parses CMS provisioning requests, queues them by serial, and shows a serial's queue history with
 * passwords masked. Submit parses the body, rebuilds it as JSON with serial first, and stores that
 * text. With an Idempotency-Key, the repository's once-only enqueue decides between a new row, a
 * repeat and a conflict. Without a key, every submit queues a new row.
 */
#include "handlers/provision_handler.hpp"

#include <sstream>

#include "common/ascii.hpp"
#include "web/reply.hpp"

namespace handlers {
namespace {

// Longer keys are refused rather than cut: two keys differing past a cut would collide.
constexpr std::size_t kMaxIdempotencyKey = 255;

// Keys are set in ascending order.
ordered_json queuedReply(const std::string& serial) {
  ordered_json j = ordered_json::object();
  j["message"] = "Provisioning request queued";
  j["serial"] = serial;
  j["status"] = "pending";
  j["success"] = true;
  return j;
}

// The stored row keeps the password the worker needs; replies never show it. Any spelling
// of the key is masked, since the worker reads keys without regard to case.
ordered_json masked(const repository::ProvisionQueueItem& item) {
  // Only an object request_body is masked; any other kind is shown as stored.
  ordered_json j = repository::ToJSON(item);
  auto& body = j["request_body"];
  if (body.is_object()) {
    for (auto& [key, value] : body.items()) {
      if (EqualFoldASCII(key, "password")) value = "***MASKED***";
    }
  }
  return j;
}

}  // namespace

Result<CMSProvisionRequest> ParseCMSProvisionRequest(std::string_view body) {
  ordered_json value;
  try {
    std::istringstream in{std::string(body)};
    in >> value;
  } catch (const ordered_json::exception& e) {
    return Fail(std::string("malformed JSON: ") + e.what());
  }
  CMSProvisionRequest r;
  auto fields = provisioning::WANProvisioningRequestFromJSON(value);
  if (!fields) return Fail(fields.error());
  r.Fields = std::move(*fields);
  // serial is read on its own pass: each key that equals serial regardless of case is taken, a
  // later spelling overrides an earlier one, and null is skipped.
  if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      if (!EqualFoldASCII(key, "serial") || v.is_null()) continue;
      if (!v.is_string()) return Fail("field serial: expected string");
      r.Serial = v.get<std::string>();
    }
  }
  return r;
}

ordered_json ToJSON(const CMSProvisionRequest& req) {
  ordered_json j = ordered_json::object();
  j["serial"] = req.Serial;
  ordered_json fields = provisioning::ToJSON(req.Fields);
  // Fields follow serial, so the stored and echoed text always starts with serial.
  for (auto& [key, value] : fields.items()) j[key] = std::move(value);
  return j;
}

awaitable<void> ProvisionHandler::Submit(web::Request& req, web::Response& res) const {
  auto parsed = ParseCMSProvisionRequest(req.body);
  if (!parsed) {
    // Every parse failure, including a wrong field kind, answers with this one message.
    web::writeError(res, 400, "Invalid JSON payload");
    co_return;
  }
  if (parsed->Serial.empty()) {
    web::writeError(res, 400, "serial is required");
    co_return;
  }
  const std::string serial = parsed->Serial;
  // The queued text is rebuilt from the parsed fields, so unknown keys and null fields in the body
  // are not kept.
  std::string stored = JSONText(ToJSON(*parsed));
  const std::string key = req.Header("Idempotency-Key");
  if (key.empty()) {
    auto queued = co_await Repo->Enqueue(serial, std::move(stored), NoDeadline());
    if (!queued) {
      web::writeError(res, 500, "Failed to enqueue: " + queued.error().message);
      co_return;
    }
    web::writeJSON(res, 202, queuedReply(serial));
    co_return;
  }

  // The length is checked only when a key is present: a 256-character key answers 400.
  if (key.size() > kMaxIdempotencyKey) {
    web::writeError(res, 400, "Idempotency-Key must be at most 255 characters");
    co_return;
  }
  auto outcome = co_await Repo->EnqueueOnce(serial, std::move(stored), key, NoDeadline());
  if (!outcome) {
    web::writeError(res, 500, "Failed to enqueue: " + outcome.error().message);
    co_return;
  }
  // Only KeyConflict changes the reply; a new row and a repeat both answer 202.
  if (*outcome == repository::EnqueueOutcome::KeyConflict) {
    web::writeError(res, 409, "Idempotency-Key already used with a different request body");
    co_return;
  }
  // A repeat answers exactly as the first submit did: its body named the same serial.
  web::writeJSON(res, 202, queuedReply(serial));
}

awaitable<void> ProvisionHandler::GetStatus(web::Request& req, web::Response& res) const {
  const std::string serial = req.PathValue("serial");
  if (serial.empty()) {
    web::writeError(res, 400, "serial is required");
    co_return;
  }
  auto items = co_await Repo->GetStatus(serial, NoDeadline());
  if (!items) {
    web::writeError(res, 500, items.error().message);
    co_return;
  }
  ordered_json history = ordered_json::array();
  for (const auto& item : *items) history.push_back(masked(item));
  ordered_json j = ordered_json::object();
  j["history"] = std::move(history);
  j["serial"] = serial;
  j["success"] = true;
  // total is the number of rows in history.
  j["total"] = items->size();
  web::writeJSON(res, 200, j);
}

}  // namespace handlers
