#include "acs/client.hpp"

#include "acs/task_reply.hpp"
#include "common/context_gate.hpp"

#include <algorithm>
#include <cctype>

namespace acs {
namespace {

// The text of a JSON string body: quotes, backslashes and control characters escaped.
std::string jsonStringBody(const std::string& s) {
  std::string quoted = json(s).dump(-1, ' ', false, json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

Result<json> parseJSON(const std::string& body) {
  try {
    return json::parse(body);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

awaitable<Result<json>> Client::GetDevices(std::string search, int page) const {
  std::string key = "devices_list_" + search + "_" + std::to_string(page);
  if (Cache) {
    auto cached = co_await Cache->Get(key);
    if (cached && cached->is_array()) co_return std::move(*cached);
  }
  std::string filter = "{}";
  if (!search.empty()) {
    std::string s = upper(search);
    replaceAll(s, "HWTC", "48575443");
    filter = "{\"_id\":{\"$regex\":\"" + jsonStringBody(s) + "\",\"$options\":\"i\"}}";
  }
  std::string url = BaseURL + "/devices/?query=" + EscapeQuery(filter) +
                    "&projection=_id,InternetGatewayDevice.DeviceInfo.ProductClass,_lastInform&limit=30&skip=" +
                    std::to_string(static_cast<long long>(page) * 30 - 30);
  std::string method = "GET";
  auto reply = co_await HTTPClient->Do(method, url, std::string(), NoDeadline());
  if (!reply) co_return Fail("gagal terhubung ke GenieACS: " + reply.error().message);
  if (reply->status != 200) co_return Fail("status response error: " + std::to_string(reply->status));
  auto list = parseJSON(reply->body);
  if (!list) co_return Fail(list.error());
  if (!list->is_array()) co_return Fail("json: cannot unmarshal " + std::string(list->type_name()) + " into a device list");
  if (Cache) co_await Cache->Set(key, *list, std::chrono::seconds(30));
  co_return std::move(*list);
}

awaitable<Result<HttpReply>> Client::queryDevice(const std::string& id) const {
  std::string filter = JSONText(json{{"_id", id}});
  std::string method = "GET";
  co_return co_await HTTPClient->Do(method, BaseURL + "/devices/?query=" + EscapeQuery(filter), std::string(), NoDeadline());
}

awaitable<Result<json>> Client::GetDevice(std::string id) const {
  std::string key = "device_detail_" + id;
  if (Cache) {
    auto cached = co_await Cache->Get(key);
    if (cached && cached->is_object()) co_return std::move(*cached);
  }
  auto reply = co_await queryDevice(id);
  if (!reply) co_return Fail(reply.error());
  auto list = parseJSON(reply->body);
  if (!list || !list->is_array() || list->empty() || !(*list)[0].is_object()) co_return Fail("device tidak ditemukan");
  json doc = std::move((*list)[0]);
  if (Cache) co_await Cache->Set(key, doc, std::chrono::seconds(5));
  co_return doc;
}

awaitable<Result<DeviceDocument>> Client::GetDeviceDocument(std::string id) const {
  std::string key = "device_detail_" + id;
  if (Cache) {
    // The cached text is read as a tape too; what the tape leaves (or is no object) is
    // decoded, and anything but an object is a miss, as GetDevice takes it.
    auto cached = co_await Cache->GetText(key);
    if (cached) {
      if (auto tape = TapeDocument::ObjectOf(*cached)) co_return DeviceDocument{std::move(tape), json()};
      if (auto doc = parseJSON(*cached); doc && doc->is_object()) co_return DeviceDocument{std::nullopt, std::move(*doc)};
    }
  }
  auto reply = co_await queryDevice(id);
  if (!reply) co_return Fail(reply.error());
  if (auto tape = TapeDocument::FirstObjectOf(reply->body)) {
    if (Cache) co_await Cache->SetText(key, tape->Text(), std::chrono::seconds(5));
    co_return DeviceDocument{std::move(tape), json()};
  }
  auto list = parseJSON(reply->body);
  if (!list || !list->is_array() || list->empty() || !(*list)[0].is_object()) co_return Fail("device tidak ditemukan");
  json doc = std::move((*list)[0]);
  if (Cache) co_await Cache->Set(key, doc, std::chrono::seconds(5));
  co_return DeviceDocument{std::nullopt, std::move(doc)};
}

awaitable<Result<std::string>> Client::LookupDeviceBySerial(std::string serial) const {
  auto list = co_await GetDevices(serial, 1);
  if (!list) co_return Fail("search failed: " + list.error().message);
  if (list->empty()) co_return Fail("device not found");
  const json& first = (*list)[0];
  if (first.is_object()) {
    auto id = first.find("_id");
    if (id != first.end() && id->is_string() && !id->get<std::string>().empty()) co_return id->get<std::string>();
  }
  co_return Fail("invalid device ID from search result");
}

awaitable<void> Client::InvalidateDeviceCache(std::string id) const {
  if (Cache) co_await Cache->Delete("device_detail_" + id);
}

awaitable<Result<HttpReply>> Client::PostTask(Deadline deadline, const std::string& deviceId, std::string body) const {
  std::string url = BaseURL + "/devices/" + EscapePathSegment(deviceId) + "/tasks?connection_request";
  co_return co_await HTTPClient->Do(std::string("POST"), url, std::move(body), deadline);
}

namespace {

// The task id of an accepted task reply; "" when the reply names none.
std::string taskIdOf(const std::string& body) {
  auto parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  auto id = parsed.find("_id");
  if (id == parsed.end() || !id->is_string()) return {};
  return id->get<std::string>();
}

// Posts a task; its id ("" when the reply names none). Everything the post reads lives in
// this frame, gone before the wait starts.
awaitable<Result<std::string>> postForTaskId(const Client& c, Deadline deadline, std::string deviceId,
                                             std::string task, std::string op) {
  co_await c.InvalidateDeviceCache(deviceId);
  auto reply = co_await c.PostTask(deadline, deviceId, std::move(task));
  if (!reply) co_return Fail(reply.error());
  if (reply->status > 299) co_return Fail(op + " failed with status " + std::to_string(reply->status));
  co_return taskIdOf(reply->body);
}

awaitable<Result<void>> waitForPosted(const Client& c, Deadline deadline, awaitable<Result<std::string>> post) {
  auto taskId = co_await std::move(post);
  if (!taskId) co_return Fail(taskId.error());
  if (taskId->empty()) co_return Ok();
  co_return co_await c.WaitForTask(deadline, std::move(*taskId));
}

// Posts a task that is then waited for; `op` names the operation in the status error. Only
// the task id outlives the post: a request may wait here for a minute.
awaitable<Result<void>> postAndWait(const Client& c, Deadline deadline, std::string deviceId, std::string task,
                                    std::string op) {
  return waitForPosted(c, deadline, postForTaskId(c, deadline, std::move(deviceId), std::move(task), std::move(op)));
}

awaitable<Result<void>> invalidated(const Client& c, std::string deviceId) {
  co_await c.InvalidateDeviceCache(std::move(deviceId));
  co_return Ok();
}

}  // namespace

// The task operations are not coroutines: each builds its task text at once, so neither the
// parameter tree nor a frame of its own stays alive while the task is waited for.
awaitable<Result<void>> Client::SetParameterValues(Deadline deadline, std::string deviceId, json params) const {
  if (!params.is_array() || params.empty()) return invalidated(*this, std::move(deviceId));
  ordered_json task;
  task["name"] = "setParameterValues";
  task["parameterValues"] = std::move(params);
  return postAndWait(*this, deadline, std::move(deviceId), task.dump(), "SetParameterValues");
}

awaitable<Result<void>> Client::AddObject(Deadline deadline, std::string deviceId, std::string objectName) const {
  ordered_json task;
  task["name"] = "addObject";
  task["objectName"] = objectName;
  return postAndWait(*this, deadline, std::move(deviceId), task.dump(), "AddObject");
}

awaitable<Result<void>> Client::RefreshObject(Deadline deadline, std::string deviceId, std::string objectName) const {
  ordered_json task;
  task["name"] = "refreshObject";
  task["objectName"] = objectName;
  return postAndWait(*this, deadline, std::move(deviceId), task.dump(), "RefreshObject");
}

awaitable<Result<void>> Client::DeleteObject(Deadline deadline, std::string deviceId, std::string objectName) const {
  co_await InvalidateDeviceCache(deviceId);
  ordered_json task;
  task["name"] = "deleteObject";
  task["objectName"] = objectName;
  auto reply = co_await PostTask(deadline, deviceId, task.dump());
  if (!reply) co_return Fail(reply.error());
  if (reply->status >= 300) co_return Fail("GenieACS menolak DeleteObject (Status " + std::to_string(reply->status) + ")");
  co_return Ok();
}

awaitable<Result<void>> Client::RebootDevice(std::string deviceId) const {
  std::string body = "{\"name\":\"reboot\"}";
  auto reply = co_await PostTask(NoDeadline(), deviceId, std::move(body));
  if (!reply) co_return Fail("gagal memanggil POST NBI Task: " + reply.error().message);
  if (reply->status >= 300) co_return Fail("gagal eksekusi dari Genie (Status " + std::to_string(reply->status) + ")");
  co_return Ok();
}

awaitable<Result<void>> Client::CheckReachable(Deadline deadline) const {
  std::string url = BaseURL + "/devices/?query=" + EscapeQuery("{}") + "&projection=_id&limit=1";
  auto reply = co_await HTTPClient->Do(std::string("GET"), std::move(url), std::string(), deadline);
  if (!reply) co_return Fail(reply.error());
  if (reply->status != 200) co_return Fail("NBI answered " + std::to_string(reply->status));
  co_return Ok();
}

namespace {

// Polls in flight per I/O thread. The NBI answers one request at a time, so eight per
// thread keep it busy even a few milliseconds away; beyond that, polls only queue in its
// sockets instead of here.
using TaskPollGate = ContextGate<struct TaskPollTag, 8>;

// One look at a task: done (success), faulted (the error), or still pending / no answer (null).
// The task reply is gone before the fault query goes out: thousands of waiting requests poll
// at once, and each would otherwise hold both.
awaitable<std::optional<Result<void>>> pollTask(const Client& c, Deadline deadline, const std::string& pollURL,
                                                const std::string& taskId) {
  std::string faultURL;
  {
    auto reply = co_await c.HTTPClient->Do(std::string("GET"), pollURL, std::string(), deadline);
    if (!reply || reply->status != 200) co_return std::nullopt;
    auto poll = DecodeTaskPoll(reply->body, taskId);
    if (poll.state == TaskPoll::State::Pending) co_return std::nullopt;
    if (poll.state == TaskPoll::State::Done) co_return Ok();
    if (poll.state == TaskPoll::State::Faulted) co_return Fail("task faulted: " + poll.text);
    faultURL = c.BaseURL + "/faults/?query=" + EscapeQuery(JSONText(json{{"_id", poll.text}}));
  }
  auto faults = co_await c.HTTPClient->Do(std::string("GET"), std::move(faultURL), std::string(), deadline);
  if (!faults || faults->status != 200) co_return std::nullopt;
  auto fault = DecodeFaultList(faults->body);
  if (!fault) co_return std::nullopt;
  co_return Fail("task faulted: " + *fault);
}

}  // namespace

// Between polls only the URL, the timer and the times stay alive; everything a poll reads
// lives in its own short frame.
awaitable<Result<void>> Client::WaitForTask(Deadline deadline, std::string taskId) const {
  metrics::TaskWaitScope waiting(Meter.get());
  std::string pollURL = BaseURL + "/tasks/?query=" + EscapeQuery(JSONText(json{{"_id", taskId}}));
  auto ex = co_await net::this_coro::executor;
  net::steady_timer timer(ex);
  auto next = Clock::now() + timings.pollInterval;
  while (true) {
    if (next >= deadline) {
      // The deadline comes before the next tick.
      if (deadline != Deadline::max()) {
        timer.expires_at(deadline);
        co_await timer.async_wait(net::use_awaitable);
      }
      co_return Fail("timeout waiting for task " + taskId);
    }
    timer.expires_at(next);
    co_await timer.async_wait(net::use_awaitable);
    next += timings.pollInterval;
    std::optional<Result<void>> outcome;
    {
      // Requests that arrived together poll together: a few polls at a time on each I/O
      // thread leave other requests their turn within the burst, and the NBI a steady load.
      auto permit = co_await TaskPollGate::Enter();
      outcome = co_await pollTask(*this, deadline, pollURL, taskId);
    }
    if (outcome) co_return std::move(*outcome);
  }
}

}  // namespace acs
