/*
 * Serves the device page's WAN routes: change, add (form and driver variants), delete, refresh and
 * list. Change and add write a PENDING log entry, create a background coroutine that holds an
 * Activity scope and runs the provisioning flow under a 300-second deadline, spawn it on its own
 * strand, and answer before it ends; a failed flow then writes a FAILED entry over the pending
 * one. The streamed routes send htmx out-of-band fragments that replace a status element in place.
 * Delete, refresh and list wait for the ACS within the request instead. Form fields are turned
 * into a provisioning request and connection indices by the pure helpers.
 */
#include "handlers/wan_device_handler.hpp"

#include <chrono>

#include "drivers/modem_driver.hpp"
#include "drivers/progress_channel.hpp"
#include "handlers/wan_handler.hpp"
#include "logger/logger.hpp"
#include "provisioning/wan_provisioning.hpp"
#include "views/device_service.hpp"
#include "views/parameter_value.hpp"
#include "web/reply.hpp"

namespace handlers {
namespace {

// Background work outlives the request that started it and is bounded only by this.
constexpr auto kBackgroundTimeout = std::chrono::seconds(300);
// Bounds the delete and refresh calls that the request itself waits for.
constexpr auto kRequestTaskTimeout = std::chrono::seconds(30);
// A log write must not hang a request or a finished task on a slow store.
constexpr auto kLogWriteTimeout = std::chrono::seconds(10);
// Capacity of the progress channel that each driver-based add gets.
constexpr std::size_t kProgressRoom = 100;

// The single table DeviceRefreshWAN asks the ACS to refresh, fixed to WAN device 1.
const char* kWANTableObject = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice";
// Element id that every DeviceAddWANv2 fragment replaces.
const char* kAddStatusId = "addwan-status";

// hx-swap-oob makes htmx put the div into the page element with that id, wherever the response is
// targeted. Only the id is escaped; `html` goes in as it is, so callers escape outside text
// themselves, as DeviceAddWANv2 does with the ACS error.
std::string statusElement(const std::string& id, const std::string& html) {
  return "<div id=\"" + web::EscapeHTML(id) + "\" hx-swap-oob=\"true\">" + html + "</div>";
}

// Streamed answers: the header goes out with the first fragment, and every fragment is
// pushed to the client at once.
void startStream(web::Response& res) {
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.SetHeader("Transfer-Encoding", "chunked");
}

// Usage: res.Write(fragment); co_await res.Flush(); (g++ 12 mishandles class temporaries
// inside co_await operands, so fragments are never built inside one).

awaitable<void> saveEntry(std::shared_ptr<repository::WANRepository> repo, std::string deviceId, std::int64_t wan,
                          std::int64_t conn, std::string action, std::string status) {
  // Without a repository no entry is written, but callers still go on to run the flow.
  if (!repo) co_return;
  repository::WANProvisioningRecord r;
  r.DeviceID = std::move(deviceId);
  // Add routes pass 0 and 0 here because the new connection's indices are not known before the
  // flow runs.
  r.WANConnectionIndex = static_cast<int>(wan);
  r.PPPConnectionIndex = static_cast<int>(conn);
  r.Action = std::move(action);
  r.Status = std::move(status);
  r.UpdatedAt = std::chrono::system_clock::now();
  // The write's result is not checked, so a failed or timed-out log write never stops the caller.
  co_await repo->SaveProvisioning(std::move(r), DeadlineIn(kLogWriteTimeout));
}

// A failed background flow leaves a trace in the process log with its whole error, since the
// log entry can hold only the start of it.
awaitable<void> recordFailure(std::shared_ptr<repository::WANRepository> repo, std::string deviceId, std::int64_t wan,
                              std::int64_t conn, std::string action, std::string error) {
  logger::Warn("background WAN task failed", {{"device_id", deviceId}, {"action", action}, {"error", error}});
  // Truncated to fit the status column.
  std::string status = FailedStatus(error);
  co_await saveEntry(std::move(repo), std::move(deviceId), wan, conn, std::move(action), std::move(status));
}

// Background tasks are plain coroutine functions taking everything by value: g++ 12 frees
// the frames of lambda coroutines handed to co_spawn at the wrong address.
// Each holds its Activity scope (and the Activity) until it ends.
awaitable<void> editInBackground(std::shared_ptr<Activity> activity, Activity::Scope counted,
                                 std::shared_ptr<const acs::Client> client,
                                 std::shared_ptr<repository::WANRepository> repo, std::string deviceId,
                                 ConnectionIndices at, provisioning::WANProvisioningRequest req, Deadline deadline) {
  std::string action = "EDIT";
  auto r = co_await provisioning::FlowEditWAN(*client, deadline, action, deviceId, at.wan, at.connection,
                                              std::move(req), repo);
  // Only a failure is recorded here; nothing is written on success.
  if (!r) co_await recordFailure(repo, deviceId, at.wan, at.connection, action, r.error().message);
}

// The failure entry uses indices 0 and 0, matching the PENDING entry DeviceAddWAN wrote.
awaitable<void> addInBackground(std::shared_ptr<Activity> activity, Activity::Scope counted,
                                std::shared_ptr<const acs::Client> client,
                                std::shared_ptr<repository::WANRepository> repo,
                                provisioning::WANProvisioningRequest req, Deadline deadline) {
  // Copied before `req` is moved into the flow, for the failure entry afterwards.
  std::string deviceId = req.DeviceID;
  auto r = co_await provisioning::FlowAddWAN(*client, deadline, std::move(req), repo);
  std::string action = "CREATE";
  if (!r) co_await recordFailure(repo, deviceId, 0, 0, action, r.error().message);
}

awaitable<void> driverInBackground(std::shared_ptr<Activity> activity, Activity::Scope counted,
                                   std::shared_ptr<const acs::Client> client,
                                   std::shared_ptr<repository::WANRepository> repo, const drivers::ModemDriver* driver,
                                   std::string deviceId, provisioning::WANProvisioningRequest req,
                                   std::shared_ptr<drivers::ProgressChannel> progress, Deadline deadline) {
  // The channel is closed however the driver ends, so that its reader always ends too.
  std::optional<Result<provisioning::WANProvisioningResponse>> r;
  // The exception is caught instead of unwinding so that Close runs first; rethrowing it
  // afterwards lets spawnBackground's handler log it. When nothing escaped, `r` holds a value, so
  // `*r` below is always set.
  std::exception_ptr escaped;
  try {
    r = co_await driver->ProvisionWAN(deadline, *client, deviceId, std::move(req), repo, progress);
  } catch (...) {
    escaped = std::current_exception();
  }
  progress->Close();
  if (escaped) std::rethrow_exception(escaped);
  std::string action = "CREATE";
  if (!*r) co_await recordFailure(repo, deviceId, 0, 0, action, (*r).error().message);
}

// Progress texts are not shown to the client; reading them keeps the driver from waiting.
awaitable<void> discardProgress(std::shared_ptr<drivers::ProgressChannel> progress) {
  // Receive yields an empty message once the channel is closed, which ends the reader.
  while (true) {
    auto message = co_await progress->Receive();
    if (!message) break;
  }
}

// Detached: the caller never awaits the work. Each task gets a new strand on the request's
// executor. The completion handler logs an escaped exception with the task name and does nothing
// on success.
void spawnBackground(const net::any_io_executor& ex, std::string name, awaitable<void> work) {
  net::co_spawn(net::make_strand(ex), std::move(work), [name = std::move(name)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      logger::Error("background task failed", {{"task", name}, {"error", x.what()}});
    } catch (...) {
      logger::Error("background task failed", {{"task", name}, {"error", "unknown exception"}});
    }
  });
}

// Rejects zero and negatives as well as unparsable text: "1492" gives 1492, "0" and "-1" give
// nullopt.
std::optional<std::int64_t> parsePositive(const std::string& text) {
  auto v = ParseIndex(text);
  if (v && *v > 0) return v;
  return std::nullopt;
}

}  // namespace

provisioning::WANProvisioningRequest WANRequestFromForm(const web::Form& form, WANFormKind kind) {
  provisioning::WANProvisioningRequest req;
  // Maps an empty field to nullopt, so an emptied input leaves that setting unchanged.
  auto text = [&](const char* name) -> std::optional<std::string> {
    std::string v = form.Get(name);
    if (v.empty()) return std::nullopt;
    return v;
  };
  req.Username = text("new_username");
  req.Password = text("new_password");
  // "-" means no VLAN, and a value ParseIndex rejects is dropped too. For a Change form, "100"
  // sets VLANID 100 and VLANEnable true; for an Add form only VLANID.
  if (auto vlan = text("new_vlan"); vlan && *vlan != "-") {
    if (auto id = ParseIndex(*vlan)) {
      req.VLANID = *id;
      if (kind == WANFormKind::Change) req.VLANEnable = true;
    }
  }
  req.ServiceList = text("new_service_list");
  req.IPMode = text("new_ip_mode");
  req.ConnectionType = text("new_connection_type");
  // Any other non-empty value gives false: "1" disables Enable but turns on NATEnabled, which also
  // accepts "1".
  if (auto v = text("new_enable")) req.Enable = *v == "true" || *v == "on";
  if (auto v = text("new_nat")) req.NATEnabled = *v == "true" || *v == "on" || *v == "1";
  // Taken with All, so every value is kept once the field occurs, empty ones included.
  if (form.Has("new_lan_interface")) req.LANInterface = form.All("new_lan_interface");
  req.Priority = text("new_priority");
  if (auto v = text("new_mtu")) req.MTU = parsePositive(*v);
  req.SSIDBinding2G = text("new_ssid_2g");
  req.SSIDBinding5G = text("new_ssid_5g");
  req.WANIPMode = text("new_wan_ip_mode");
  return req;
}

std::optional<ConnectionIndices> ConnectionIndicesFrom(const std::string& wanIndex, const std::string& connectionIndex,
                                                       const std::string& path) {
  ConnectionIndices at;
  if (!wanIndex.empty() && !connectionIndex.empty()) {
    // Both fields are present, so a value such as "abc" falls back to 1 instead of turning to the
    // path.
    at.wan = ParseIndex(wanIndex).value_or(1);
    at.connection = ParseIndex(connectionIndex).value_or(1);
    return at;
  }
  if (path.empty()) return std::nullopt;
  // Splits on every dot, keeping empty segments: "…WANConnectionDevice.2.WANPPPConnection.3."
  // gives …, "WANConnectionDevice", "2", "WANPPPConnection", "3", "".
  std::vector<std::string> segs;
  std::size_t start = 0;
  while (true) {
    auto dot = path.find('.', start);
    segs.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Each name is paired with the segment after it, so the example yields wan 2 and connection 3; a
  // later match overwrites an earlier one. A path with neither name yields {1, 1}, not nullopt.
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    if (segs[i] == "WANConnectionDevice") {
      if (auto v = ParseIndex(segs[i + 1])) at.wan = *v;
    } else if (segs[i] == "WANPPPConnection" || segs[i] == "WANIPConnection") {
      if (auto v = ParseIndex(segs[i + 1])) at.connection = *v;
    }
  }
  return at;
}

// The loop counts only lead bytes, skipping 10xxxxxx continuation bytes, and cuts just before the
// 51st character. "FAILED: " takes 8 characters, so a 42-character ASCII error fits whole, while a
// 43-character one loses its last character.
std::string FailedStatus(const std::string& error) {
  constexpr std::size_t kColumnChars = 50;
  std::string status = "FAILED: " + error;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < status.size(); ++i) {
    // Count characters, not bytes: a cut never splits a UTF-8 sequence.
    if ((static_cast<unsigned char>(status[i]) & 0xC0) != 0x80) {
      if (chars == kColumnChars) return status.substr(0, i);
      ++chars;
    }
  }
  return status;
}

awaitable<void> WANHandler::DeviceChangeWAN(web::Request& req, web::Response& res) const {
  const std::string deviceId = req.Query("id");
  const std::string path = req.Query("path");
  std::string statusId = req.Query("status_id");
  if (statusId.empty()) statusId = "wan-status";
  const web::Form form = web::ParseForm(req);

  // Checked before any header is set, so the plain 500 can still go out.
  if (!res.CanFlush()) {
    web::PlainError(res, "Streaming unsupported!", 500);
    co_return;
  }
  startStream(res);
  res.Write(statusElement(statusId, "Menginisiasi request Edit WAN..."));
  co_await res.Flush();

  // The form's indices win over the path.
  auto at = ConnectionIndicesFrom(form.Get("wan_index"), form.Get("connection_index"), path);
  if (!at) {
    res.Write(statusElement(statusId, "❌ Error: Missing path/index parameters"));
    co_await res.Flush();
    co_return;
  }
  auto change = WANRequestFromForm(form, WANFormKind::Change);
  change.DeviceID = deviceId;

  std::string action = "EDIT", pending = "PENDING";
  // The PENDING entry is written before the task exists, so a FAILED entry from the task always
  // comes after it.
  co_await saveEntry(Repo, deviceId, at->wan, at->connection, action, pending);
  // Counted here, before the spawn, so a stop waiting on the Activity sees the task even before it
  // first runs.
  Activity::Scope counted(activity.get(), Activity::Background);
  // The coroutine is only created here; it starts when spawned.
  auto work = editInBackground(activity, std::move(counted), ACSClient, Repo, deviceId, *at, std::move(change),
                               DeadlineIn(kBackgroundTimeout));
  auto ex = co_await net::this_coro::executor;
  spawnBackground(ex, "change WAN", std::move(work));

  res.Write(statusElement(statusId, "✅ Tugas masuk antrean latar belakang. Cek 'Refresh WAN' sebentar lagi."));
  co_await res.Flush();
  res.Write("<script></script>");
  co_await res.Flush();
}

// Takes no form: the request carries only the device id and is answered at once with a 200
// fragment.
awaitable<void> WANHandler::DeviceAddWAN(web::Request& req, web::Response& res) const {
  provisioning::WANProvisioningRequest add;
  add.DeviceID = req.Query("id");
  std::string action = "CREATE", pending = "PENDING";
  co_await saveEntry(Repo, add.DeviceID, 0, 0, action, pending);
  Activity::Scope counted(activity.get(), Activity::Background);
  auto work = addInBackground(activity, std::move(counted), ACSClient, Repo, std::move(add),
                              DeadlineIn(kBackgroundTimeout));
  auto ex = co_await net::this_coro::executor;
  spawnBackground(ex, "add WAN", std::move(work));
  web::writeHTML(res, 200, "<div>Tugas Add WAN masuk antrean latar belakang. Silakan refresh secara manual nanti.</div>");
}

awaitable<void> WANHandler::DeviceAddWANv2(web::Request& req, web::Response& res) const {
  const std::string deviceId = req.Query("id");
  const web::Form form = web::ParseForm(req);
  if (!res.CanFlush()) {
    web::PlainError(res, "Streaming unsupported!", 500);
    co_return;
  }
  startStream(res);
  res.Write(statusElement(kAddStatusId, "Menginisiasi request..."));
  co_await res.Flush();

  // A failed lookup ends the stream with the error, before any log entry is written.
  auto doc = co_await ACSClient->GetDevice(deviceId);
  if (!doc) {
    res.Write(statusElement(kAddStatusId, "❌ Error: " + web::EscapeHTML(doc.error().message)));
    co_await res.Flush();
    co_return;
  }
  const std::string maker = views::GetParameterValue(*doc, "InternetGatewayDevice.DeviceInfo.Manufacturer");
  auto add = WANRequestFromForm(form, WANFormKind::Add);
  add.DeviceID = deviceId;

  std::string action = "CREATE", pending = "PENDING";
  co_await saveEntry(Repo, deviceId, 0, 0, action, pending);

  // The driver is chosen by the device's manufacturer parameter.
  const drivers::ModemDriver& driver = drivers::GetDriver(maker);
  auto progress = std::make_shared<drivers::ProgressChannel>(kProgressRoom);
  auto ex = co_await net::this_coro::executor;
  Activity::Scope counted(activity.get(), Activity::Background);
  auto work = driverInBackground(activity, std::move(counted), ACSClient, Repo, &driver, deviceId, std::move(add), progress,
                                 DeadlineIn(kBackgroundTimeout));
  spawnBackground(ex, "add WAN through " + driver.Name(), std::move(work));
  // The reader runs as a separate task on its own strand and ends when driverInBackground closes
  // the channel.
  spawnBackground(ex, "WAN add progress reader", discardProgress(progress));

  res.Write(statusElement(kAddStatusId, "✅ Tugas pembuatan WAN masuk antrean latar belakang."));
  co_await res.Flush();
  res.Write(statusElement(kAddStatusId,
                                           "Tugas diproses di latar belakang. Silakan klik 'Refresh WAN' dalam beberapa menit."));
  co_await res.Flush();
}

awaitable<void> WANHandler::DeviceDeleteWAN(web::Request& req, web::Response& res) const {
  const std::string deviceId = req.Query("id");
  std::string object = req.Query("path");
  if (deviceId.empty() || object.empty()) {
    web::PlainError(res, "id and path query parameters are required", 400);
    co_return;
  }
  // A trailing dot is dropped, so "a.b.1." and "a.b.1" name the same object.
  if (object.ends_with('.')) object.pop_back();
  // One deadline covers both the delete and the refresh that follows.
  const Deadline deadline = DeadlineIn(kRequestTaskTimeout);
  if (auto r = co_await ACSClient->DeleteObject(deadline, deviceId, object); !r) {
    web::writeHTML(res, 500, "<div>❌ Gagal menghapus: " + web::EscapeHTML(r.error().message) + "</div>");
    co_return;
  }
  // The table the connection sat in, so that the ACS sees the slot without it.
  std::size_t dots = 0, cut = std::string::npos;
  // Finds the sixth dot: in
  // "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1" it lies before
  // the final "1", leaving the WANPPPConnection table. With exactly five dots `cut` stays npos and
  // the whole object is refreshed; with fewer than five nothing is.
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (object[i] == '.' && ++dots == 6) {
      cut = i;
      break;
    }
  }
  if (dots >= 5) {
    std::string table = object.substr(0, cut);
    auto refreshed = co_await ACSClient->RefreshObject(deadline, deviceId, std::move(table));
    (void)refreshed;  // the delete itself went through; a stale view is refreshed later
  }
  // The encoded id holds no character that HTML treats specially; "&tab" is no character
  // reference, so the URL stands in the attribute as it is.
  const std::string detail = "/api/devices/detail?id=" + web::EscapeHTML(PercentEncode(deviceId)) + "&tab=wan";
  // After five seconds htmx loads the device's WAN tab into #drawer-container, showing the state
  // after the refresh.
  web::writeHTML(res, 200,
                 "<div hx-get=\"" + detail +
                     "\" hx-trigger=\"load delay:5s\" hx-target=\"#drawer-container\" hx-swap=\"innerHTML\">"
                     "<span class=\"spinner\" aria-hidden=\"true\"></span> "
                     "Perintah Delete WAN dikirim! Menyelaraskan ulang dengan modem...</div>");
}

// Answers in JSON, unlike the HTML fragments of the routes above.
awaitable<void> WANHandler::DeviceRefreshWAN(web::Request& req, web::Response& res) const {
  const std::string deviceId = req.Query("id");
  if (deviceId.empty()) {
    web::writeError(res, 400, "id parameter is required");
    co_return;
  }
  std::string table = kWANTableObject;
  if (auto r = co_await ACSClient->RefreshObject(DeadlineIn(kRequestTaskTimeout), deviceId, std::move(table)); !r) {
    web::writeError(res, 500, "Gagal refresh WAN: " + r.error().message);
    co_return;
  }
  web::writeJSON(res, 200, json{{"message", "Menyegarkan data WAN dari modem"}, {"success", true}});
}

awaitable<void> WANHandler::GetDeviceWAN(web::Request& req, web::Response& res) const {
  const std::string deviceId = req.Query("id");
  if (deviceId.empty()) {
    web::writeError(res, 400, "id parameter is required");
    co_return;
  }
  auto doc = co_await ACSClient->GetDevice(deviceId);
  if (!doc) {
    web::writeError(res, 500, doc.error().message);
    co_return;
  }
  ordered_json reply;
  // ordered_json keeps "data" ahead of "success" in the reply.
  reply["data"] = ordered_json(views::DeviceService::ExtractWANs(*doc));
  reply["success"] = true;
  web::writeJSON(res, 200, reply);
}

}  // namespace handlers
