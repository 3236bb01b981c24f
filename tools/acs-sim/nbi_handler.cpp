/*
 * Serves the north-bound HTTP interface over an in-memory set of device documents, queued tasks
 * and faults, all guarded by `mu_`. `Handle` logs every request, routes on the raw path and holds
 * the lock while `collection` lists documents and `createTask` queues, applies or faults a task
 * according to the device's mode. Queued tasks are completed later by `completeDueTasks` once a
 * device has been polled enough, and `complete` applies a task in the order diagnostics before,
 * document, diagnostics after. Each device keeps a cached JSON text of its document, and every
 * code path that changes the document clears it.
 */
#include "nbi_handler.hpp"

#include <algorithm>
#include <random>
#include <regex>
#include <set>

namespace acssim {

namespace {

constexpr const char* kVersion = "1.2.16";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only a well-formed "%XX" is decoded. A stray "%" or "%2" at the end stays literal. With
// plusIsSpace, "a%20b+c" becomes "a b c".
std::string percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> parseQuery(std::string_view qs) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start < qs.size()) {
    size_t amp = qs.find('&', start);
    if (amp == std::string_view::npos) amp = qs.size();
    auto part = qs.substr(start, amp - start);
    // Empty pieces, as in "a=1&&b=2", are skipped, and a key without "=" maps to "".
    if (!part.empty()) {
      size_t eq = part.find('=');
      std::string key = percentDecode(part.substr(0, eq), true);
      std::string value = eq == std::string_view::npos ? "" : percentDecode(part.substr(eq + 1), true);
      out.emplace(std::move(key), std::move(value));  // first one wins, as URLSearchParams.get
    }
    start = amp + 1;
  }
  return out;
}

long long parseIntOr(const std::map<std::string, std::string>& q, const char* key, long long fallback) {
  auto it = q.find(key);
  if (it == q.end()) return fallback;
  try {
    // `stoll` reads a leading number, so "10abc" gives 10. Text without digits, or a number out of
    // range, falls back.
    return std::stoll(it->second);
  } catch (...) {
    return fallback;
  }
}

Response reply(const Request& req, int status, std::string reason, std::string body,
               std::string_view contentType = {}) {
  Response res;
  res.version(req.version());
  res.result(static_cast<unsigned>(status));
  if (!reason.empty()) res.reason(reason);
  res.set("GenieACS-Version", kVersion);
  if (!contentType.empty()) res.set(http::field::content_type, contentType);
  // The reply keeps the HTTP version and keep-alive setting of the request. `prepare_payload` then
  // sets the body length headers.
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response plain(const Request& req, int status, std::string text, std::string reason = {}) {
  return reply(req, status, std::move(reason), std::move(text));
}

Response notFound(const Request& req) { return plain(req, 404, "404 Not Found"); }

Response methodNotAllowed(const Request& req, const char* allow) {
  auto res = plain(req, 405, "405 Method Not Allowed");
  res.set(http::field::allow, allow);
  return res;
}

// Invalid UTF-8 is replaced rather than thrown on, so odd device strings cannot abort a listing.
std::string dumpJSON(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string dumpJSON(const ordered_json& v) { return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

// Converts ordered_json to json through its text form.
json toJson(const ordered_json& v) { return json::parse(dumpJSON(v)); }

json legacyFault(const FaultSpec& f) {
  // A configured legacy fault is returned as given. Otherwise the code and message appear both as
  // "code"/"message" ("cwmp.<n>") and as "faultCode"/"faultString".
  if (f.legacyFault) return *f.legacyFault;
  json fault = {{"code", "cwmp." + std::to_string(f.faultCode)},
                {"message", f.faultString},
                {"faultCode", f.faultCode},
                {"faultString", f.faultString}};
  if (f.withDetail) {
    fault["detail"] = {{"Fault", {{"FaultCode", f.detailFaultCode}, {"FaultString", f.detailFaultString}}}};
  }
  return fault;
}

json faultDocument(const FaultSpec& f, const ordered_json& task, const std::string& ts) {
  // The device and _id fields are set by createTask before any fault is built.
  const std::string deviceId = task["device"].get<std::string>();
  const std::string taskId = task["_id"].get<std::string>();
  json detail = {{"faultCode", std::to_string(f.faultCode)}, {"faultString", f.faultString},
                 {"setParameterValuesFault", nullptr}};
  if (task.value("name", std::string{}) == "setParameterValues") {
    json list = json::array();
    // Configured per-parameter faults take precedence. Otherwise every named parameter of the task
    // is reported with the task-level code.
    if (f.parameterFaults) {
      for (const auto& p : *f.parameterFaults) {
        list.push_back({{"parameterName", p.parameterName}, {"faultCode", p.faultCode}, {"faultString", p.faultString}});
      }
    } else {
      for (const auto& pv : task.value("parameterValues", ordered_json::array())) {
        if (pv.is_array() && !pv.empty()) {
          list.push_back({{"parameterName", toJson(pv[0])},
                          {"faultCode", std::to_string(f.faultCode)},
                          {"faultString", f.faultString}});
        }
      }
    }
    detail["setParameterValuesFault"] = std::move(list);
  }
  // The id "<device>:task_<task id>" is the key that task deletion and retry use to remove the
  // matching fault.
  return {{"_id", deviceId + ":task_" + taskId},
          {"device", deviceId},
          {"channel", "task_" + taskId},
          {"code", "cwmp." + std::to_string(f.faultCode)},
          {"message", f.faultString},
          {"detail", std::move(detail)},
          {"retries", f.retries},
          {"timestamp", ts}};
}

}  // namespace

// The undecoded path used for routing, and the decoded query parameters.
struct NBIState::Target {
  std::string rawPath;
  std::map<std::string, std::string> query;
};

void NBIState::AddDevice(json doc) {
  // The document is checked before the lock is taken. A device with the same id is replaced.
  if (!doc.is_object() || !doc.contains("_id") || !doc["_id"].is_string()) {
    throw std::invalid_argument("acs-sim: a device document needs a string _id");
  }
  std::string id = doc["_id"].get<std::string>();
  std::lock_guard lock(mu_);
  DeviceEntry entry;
  entry.doc = std::move(doc);
  devices_[id] = std::move(entry);
}

bool NBIState::RemoveDevice(const std::string& id) {
  std::lock_guard lock(mu_);
  return devices_.erase(id) > 0;
}

json NBIState::Document(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = devices_.find(id);
  // An unknown id yields a null document.
  return it == devices_.end() ? json() : it->second.doc;
}

std::vector<std::string> NBIState::DeviceIds() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, d] : devices_) ids.push_back(id);
  return ids;
}

void NBIState::Log(const Request& req) {
  LoggedRequest lr;
  lr.method = std::string(req.method_string());
  lr.target = std::string(req.target());
  std::string_view target = req.target();
  size_t q = target.find('?');
  lr.path = percentDecode(target.substr(0, q), false);
  if (q != std::string_view::npos) lr.query = parseQuery(target.substr(q + 1));
  for (const auto& h : req) {
    std::string name(h.name_string());
    // Header names are lowercased, and a repeated header keeps its last value.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    lr.headers[name] = std::string(h.value());
  }
  lr.body = req.body();
  lr.time = std::chrono::system_clock::now();
  std::lock_guard lock(mu_);
  log_.push_back(std::move(lr));
}

std::optional<Response> NBIState::Handle(const Request& req) {
  // Log takes `mu_` itself, so it runs before the lock below is acquired.
  Log(req);
  Target t;
  std::string_view target = req.target();
  size_t q = target.find('?');
  t.rawPath = std::string(target.substr(0, q));
  if (q != std::string_view::npos) t.query = parseQuery(target.substr(q + 1));

  static const std::regex collectionRe(R"(^/([a-z_]+)/?$)");
  // Ids may contain percent escapes; they match in raw form and are decoded afterwards. Fault ids
  // also allow ":".
  static const std::regex deviceTasksRe(R"(^/devices/([a-zA-Z0-9_%-]+)/tasks/?$)");
  static const std::regex deviceRe(R"(^/devices/([a-zA-Z0-9_%-]+)/?$)");
  static const std::regex taskRe(R"(^/tasks/([a-zA-Z0-9_%-]+)/?$)");
  static const std::regex taskRetryRe(R"(^/tasks/([a-zA-Z0-9_%-]+)/retry/?$)");
  static const std::regex faultRe(R"(^/faults/([a-zA-Z0-9_%:-]+)/?$)");

  // A path starting with "//" parses as a host name on the real server, leaving "/".
  if (t.rawPath.starts_with("//")) return notFound(req);
  const auto method = req.method();
  std::smatch m;
  std::lock_guard lock(mu_);
  if (std::regex_match(t.rawPath, m, collectionRe)) {
    static const std::set<std::string> known = {"devices", "tasks", "faults", "presets", "objects",
                                                "provisions", "virtual_parameters", "files"};
    // Known collections other than devices, tasks and faults always list empty, with a total of 0.
    if (!known.contains(m[1].str())) return notFound(req);
    if (method != http::verb::get && method != http::verb::head) return methodNotAllowed(req, "GET, HEAD");
    return collection(req, t, m[1].str());
  }
  if (std::regex_match(t.rawPath, m, deviceTasksRe)) {
    if (method != http::verb::post) return methodNotAllowed(req, "POST");
    return createTask(req, t, percentDecode(m[1].str(), false));
  }
  if (std::regex_match(t.rawPath, m, deviceRe)) {
    if (method != http::verb::delete_) return methodNotAllowed(req, "DELETE");
    // DELETE on a device removes it directly; its queued tasks and faults are left in place.
    if (devices_.erase(percentDecode(m[1].str(), false)) == 0) return plain(req, 404, "No such device");
    return plain(req, 200, "");
  }
  if (std::regex_match(t.rawPath, m, taskRetryRe) || std::regex_match(t.rawPath, m, taskRe)) {
    // Both patterns land here, and "/retry" in the path tells them apart.
    bool retry = t.rawPath.find("/retry") != std::string::npos;
    if (retry ? method != http::verb::post : method != http::verb::delete_) {
      return methodNotAllowed(req, retry ? "POST" : "PUT, DELETE");
    }
    std::string id = percentDecode(m[1].str(), false);
    auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const PendingTask& p) { return p.task["_id"] == id; });
    if (it == tasks_.end()) return plain(req, 404, "Task not found");
    faults_.erase(it->task["device"].get<std::string>() + ":task_" + id);
    if (retry) {
      // Retry clears the fault from the stored task and from its cached view. Unfaulted, the task
      // can then be completed by polling again.
      it->task.erase("fault");
      it->view.erase("fault");
      it->faulted = false;
    } else {
      tasks_.erase(it);
    }
    return plain(req, 200, "");
  }
  if (std::regex_match(t.rawPath, m, faultRe)) {
    if (method != http::verb::delete_) return methodNotAllowed(req, "DELETE");
    std::string id = percentDecode(m[1].str(), false);
    auto f = faults_.find(id);
    if (f == faults_.end()) return plain(req, 404, "404 Not Found");
    std::string channel = f->second.value("channel", std::string{});
    faults_.erase(f);
    // A fault on a task channel also removes the task it names.
    if (channel.starts_with("task_")) {
      std::erase_if(tasks_, [&](const PendingTask& p) { return p.task["_id"] == channel.substr(5); });
    }
    return plain(req, 200, "");
  }
  return notFound(req);
}

std::optional<Response> NBIState::collection(const Request& req, const Target& t, const std::string& name) {
  json query = json::object();
  if (auto it = t.query.find("query"); it != t.query.end()) {
    try {
      query = json::parse(it->second);
    } catch (const json::parse_error& e) {
      // A query that is not valid JSON gets a 400. A valid one with an unknown operator gets no
      // reply at all (see below).
      return plain(req, 400, std::string("SyntaxError: ") + e.what());
    }
  }
  std::string projection;
  if (auto it = t.query.find("projection"); it != t.query.end()) projection = it->second;
  // Negative or unreadable values become 0. A limit of 0 means no limit.
  long long skip = std::max(0LL, parseIntOr(t.query, "skip", 0));
  long long limit = std::max(0LL, parseIntOr(t.query, "limit", 0));

  std::vector<std::string> items;
  size_t total = 0;
  // Counts every match in `total` but keeps only those after `skip`, up to `limit`. With skip 2,
  // limit 1 and five matches, the total is 5 and the list holds the third match.
  auto add = [&](auto&& doc) {
    ++total;
    if (static_cast<long long>(total) <= skip) return;
    if (limit > 0 && static_cast<long long>(items.size()) >= limit) return;
    items.push_back(dumpJSON(Project(doc, projection)));
  };
  try {
    if (name == "devices") {
      for (auto& [id, d] : devices_) {
        if (!Matches(d.doc, query, true)) continue;
        if (!projection.empty()) {
          add(d.doc);
          continue;
        }
        // Whole large documents are asked for again and again; write each once per change.
        if (d.text.empty()) d.text = dumpJSON(d.doc);
        ++total;
        if (static_cast<long long>(total) > skip && (limit == 0 || static_cast<long long>(items.size()) < limit)) {
          items.push_back(d.text);
        }
      }
    } else if (name == "tasks") {
      completeDueTasks();
      std::vector<PendingTask*> listed;
      // The gateway polls by id, often with thousands of tasks pending: compare ids directly.
      const bool byId = query.size() == 1 && query.contains("_id") && query["_id"].is_string();
      const std::string* wanted = byId ? &query["_id"].get_ref<const std::string&>() : nullptr;
      for (auto& p : tasks_) {
        if (wanted) {
          // A task's id is cached the first time it is needed.
          if (p.id.empty()) p.id = p.view.value("_id", std::string{});
          if (p.id != *wanted) continue;
        } else if (!Matches(p.view, query, false)) {
          continue;
        }
        listed.push_back(&p);
        add(p.view);
      }
      // Polls count after the listing, for every matched task even when skip or limit left it out.
      // completeDueTasks compares these counts to each device's threshold.
      for (auto* p : listed) ++p->polls;
    } else if (name == "faults") {
      for (const auto& [id, f] : faults_) {
        if (Matches(f, query, false)) add(f);
      }
    }
  } catch (const QueryError&) {
    // An invalid query drops the request without a reply.
    return std::nullopt;
  }

  std::string body = "[\n";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) body += ",\n";
    body += items[i];
  }
  body += "\n]";
  // HEAD gets the same status and total header with an empty body.
  Response res = reply(req, 200, {}, req.method() == http::verb::head ? std::string() : std::move(body),
                       "application/json");
  res.set("total", std::to_string(total));
  if (req.method() != http::verb::head) res.chunked(true);  // the real server streams its lists
  return res;
}

void NBIState::completeDueTasks() {
  // Thousands of tasks may be pending and every task query lands here: skip the scan unless
  // some device completes after a number of polls.
  if (std::none_of(devices_.begin(), devices_.end(), [](const auto& d) { return d.second.completeAfterPolls.has_value(); }))
    return;
  // Faulted tasks and tasks of unknown devices stay queued. Others complete once their poll count
  // reaches their device's threshold.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto dev = devices_.find(it->task.value("device", std::string{}));
    if (!it->faulted && dev != devices_.end() && dev->second.completeAfterPolls &&
        it->polls >= *dev->second.completeAfterPolls) {
      complete(*it);
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void NBIState::complete(PendingTask& p) {
  auto dev = devices_.find(p.task.value("device", std::string{}));
  if (dev == devices_.end()) return;
  // Drops the cached text because the document is about to change.
  dev->second.text.clear();
  const auto now = std::chrono::system_clock::now();
  // Finished tests report before the request's own refresh stamps the values.
  dev->second.diagnostics.BeforeTask(dev->second.doc, p.task, dev->second.apply, now);
  int instance = ApplyTask(dev->second.doc, p.task, dev->second.apply, now);
  dev->second.diagnostics.AfterTask(dev->second.doc, p.task, now);
  // A completed task is recorded with the instance number that addObject created, when it created
  // one.
  json done = toJson(p.task);
  if (instance > 0) done["instance"] = instance;
  completed_.push_back(std::move(done));
}

std::string NBIState::newObjectId() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  char buf[25];
  // Builds 24 hex digits: 8 from the seconds, 10 from 40 random bits and 6 from a counter that
  // wraps at 2^24. The buffer also holds the terminator. The counter is only incremented here,
  // while `mu_` is held by the caller.
  std::snprintf(buf, sizeof buf, "%08x%010llx%06x", static_cast<uint32_t>(secs),
                static_cast<unsigned long long>(rng() & 0xffffffffffULL), ++counter_ & 0xffffff);
  return buf;
}

std::optional<Response> NBIState::createTask(const Request& req, const Target& t, const std::string& deviceId) {
  const bool connectionRequest = t.query.contains("connection_request");
  const std::string& body = req.body();
  auto dev = devices_.find(deviceId);
  // A body holding only whitespace is a bare connection request rather than a task.
  const bool blank = body.find_first_not_of(" \t\r\n") == std::string::npos;

  if (blank) {
    if (!connectionRequest) return plain(req, 400, "");
    if (dev == devices_.end()) return plain(req, 404, "No such device");
    DeviceEntry& d = dev->second;
    // An offline device answers 504 with its offline reason as both body and reason phrase.
    if (d.mode == Mode::Offline) return plain(req, 504, d.offlineReason, d.offlineReason);
    if (d.mode == Mode::Refuse) return plain(req, d.refuseStatus, d.refuseBody.empty() ? "refused" : d.refuseBody);
    d.text.clear();
    // A successful connection request counts as an inform, with no task applied.
    d.doc["_lastInform"] = ISOTime(std::chrono::system_clock::now());
    return plain(req, 200, "");
  }

  ordered_json task;
  try {
    task = ordered_json::parse(body);
  } catch (const ordered_json::parse_error& e) {
    return plain(req, 400, std::string("SyntaxError: ") + e.what());
  }
  // Syntax errors and non-object bodies are rejected before the device is looked up, so they get
  // 400 even for an unknown device.
  if (!task.is_object()) return plain(req, 400, "TypeError: Cannot create property 'device' on " + std::string(task.type_name()));
  if (dev == devices_.end()) return plain(req, 404, "No such device");
  DeviceEntry& d = dev->second;
  Mode mode = d.mode;
  // A mode set for this task name overrides the device's mode.
  if (auto byName = d.taskModes.find(task.value("name", std::string{})); byName != d.taskModes.end()) mode = byName->second;
  if (mode == Mode::Refuse) {
    std::string text = d.refuseBody;
    // Without a configured body, the text is the status code and its standard reason phrase, such
    // as "503 Service Unavailable".
    if (text.empty()) text = std::to_string(d.refuseStatus) + " " + std::string(http::obsolete_reason(static_cast<http::status>(d.refuseStatus)));
    return plain(req, d.refuseStatus, text);
  }
  // The real server throws on an invalid task outside any handler and never answers.
  if (!InvalidTaskReason(task).empty()) return std::nullopt;

  const auto now = std::chrono::system_clock::now();
  task["device"] = deviceId;
  // A timestamp given by the client is kept.
  if (!task.contains("timestamp")) task["timestamp"] = ISOTime(now);
  task["_id"] = newObjectId();
  auto taskReply = [&](int status, std::string reason) {
    return reply(req, status, std::move(reason), dumpJSON(task), "application/json");
  };

  if (!connectionRequest) {
    // Without connection_request, the task is only queued and waits for polls or a later action.
    tasks_.push_back({task, toJson(task)});
    return taskReply(202, "Accepted");
  }
  switch (mode) {
    case Mode::Online: {
      if (std::string misfit = d.apply.strictTypes ? MisfitParameter(task) : std::string(); !misfit.empty()) {
        // The CPE refuses the whole set; the ACS keeps the task and files the fault.
        FaultSpec f;
        f.faultCode = 9007;
        f.faultString = "Invalid parameter value";
        f.parameterFaults = std::vector<ParameterFault>{{misfit, "9007", "Invalid parameter value"}};
        json fault = faultDocument(f, task, ISOTime(now));
        faults_[fault["_id"].get<std::string>()] = fault;
        // The task is stored already faulted, so completeDueTasks never applies it.
        tasks_.push_back({task, toJson(task), 0, true});
        d.text.clear();
        d.doc["_lastInform"] = ISOTime(now);
        return taskReply(202, "Task faulted");
      }
      // Applied at once and never queued. The reply is 200 with the task as stored.
      PendingTask p{task, {}};
      complete(p);
      return taskReply(200, {});
    }
    case Mode::Offline:
      tasks_.push_back({task, toJson(task)});
      return taskReply(202, d.offlineReason);
    case Mode::FaultLegacy: {
      PendingTask p{task, {}};
      // The legacy form carries the fault inside the task itself; no fault document is filed.
      p.task["fault"] = legacyFault(d.fault);
      if (d.fault.retries > 0) p.task["retries"] = d.fault.retries;
      p.view = toJson(p.task);
      p.faulted = true;
      tasks_.push_back(std::move(p));
      return taskReply(202, "Task faulted");
    }
    case Mode::FaultCurrent: {
      // The current form files a separate fault document and keeps the task faulted.
      json fault = faultDocument(d.fault, task, ISOTime(now));
      faults_[fault["_id"].get<std::string>()] = fault;
      tasks_.push_back({task, toJson(task), 0, true});
      d.text.clear();
      d.doc["_lastInform"] = ISOTime(now);
      return taskReply(202, "Task faulted");
    }
    case Mode::Refuse:
      break;
  }
  return plain(req, 500, "unreachable");
}

std::vector<LoggedRequest> NBIState::Requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

void NBIState::ClearRequests() {
  std::lock_guard lock(mu_);
  log_.clear();
}

std::vector<json> NBIState::PendingTasks() const {
  std::lock_guard lock(mu_);
  std::vector<json> out;
  // Tasks are returned as plain json copies of the stored tasks, not of the cached views.
  for (const auto& p : tasks_) out.push_back(toJson(p.task));
  return out;
}

std::vector<json> NBIState::Faults() const {
  std::lock_guard lock(mu_);
  std::vector<json> out;
  for (const auto& [id, f] : faults_) out.push_back(f);
  return out;
}

std::vector<json> NBIState::CompletedTasks() const {
  std::lock_guard lock(mu_);
  return completed_;
}

}  // namespace acssim
