/*
 * Carries out WAN add, edit and patch against the ACS, and logs each result in the WAN repository.
 * FlowAddWAN holds the device lock and creates a WANConnectionDevice and a PPP connection. It
 * reads the device after each step to pick the new slot and index, then sets the built parameters.
 * Edit and patch go through changeWAN, which builds the list at once and hands a heap ChangeJob to
 * runChange. runChange sends the list, refreshes, pauses and clears the device cache; finishChange
 * then reads the values back, saves the log entry and builds the reply.
 */
#include "views/parameter_value.hpp"
#include "provisioning/wan_provisioning.hpp"

#include "provisioning/device_mapper.hpp"
#include "provisioning/wan_log.hpp"
#include "provisioning/wan_params.hpp"
#include "provisioning/wan_slots.hpp"
#include "logger/logger.hpp"

namespace provisioning {
namespace {

awaitable<void> pause(const acs::Client& c) {
  // Waits settlePause from the client's timings on the current executor, so the device has time
  // before the next read.
  net::steady_timer t(co_await net::this_coro::executor, c.timings.settlePause);
  co_await t.async_wait(net::use_awaitable);
}

// The log write has its own bound: the flow's work is done and must not hang on the store.
awaitable<void> saveLog(const std::shared_ptr<repository::WANRepository>& repo, repository::WANProvisioningRecord r) {
  if (!repo) co_return;
  // Returns at once when no repository is given; the save's result is not examined, so a failed
  // log write does not change the reply.
  co_await repo->SaveProvisioning(std::move(r), DeadlineIn(std::chrono::seconds(10)));
}

}  // namespace

awaitable<Verification> verifyAppliedParams(const acs::Client& c, std::string deviceId, json sent) {
  // When nothing was sent, or the device read fails, the result is a default Verification with no
  // read-back.
  if (!sent.is_array() || sent.empty()) co_return Verification{};
  auto doc = co_await c.GetDevice(deviceId);
  if (!doc) {
    logger::Warn("verifyAppliedParams: failed to GetDevice", {{"device", deviceId}, {"error", doc.error().message}});
    co_return Verification{};
  }
  co_return verifyAppliedParams(sent, *doc);
}

awaitable<Result<WANProvisioningResponse>> FlowAddWAN(const acs::Client& c, Deadline deadline, WANProvisioningRequest req,
                                                      std::shared_ptr<repository::WANRepository> repo) {
  const std::string deviceId = req.DeviceID;
  // The guard stays in scope until the flow returns, across every ACS step below.
  auto guard = co_await c.deviceLocks->Lock(deviceId);

  auto doc = co_await c.GetDevice(deviceId);
  if (!doc) co_return Fail("Step 1: GetDevice Error - " + doc.error().message);
  // An empty _lastInform ends the flow before any task is sent.
  if (views::GetParameterValue(*doc, "_lastInform").empty()) co_return Fail("Step 1: Device never informed or offline");

  const DeviceMapper& mapper = GetMapper(deviceId);
  const std::string root = mapper.WANRootPath();
  const std::string rootObject = WANRootObject(mapper);

  // Refresh and AddObject failures are only logged; the slot is chosen from what the next read
  // shows.
  if (auto r = co_await c.RefreshObject(deadline, deviceId, rootObject); !r)
    logger::Warn("Step 2: RefreshObject failed", {{"device_id", deviceId}, {"error", r.error().message}});
  if (auto r = co_await c.AddObject(deadline, deviceId, rootObject); !r)
    logger::Warn("Step 3: AddObject WANConnectionDevice failed. Continuing...", {{"path", root}, {"error", r.error().message}});
  co_await pause(c);

  auto fresh = co_await c.GetDevice(deviceId);
  if (!fresh) co_return Fail(fresh.error());
  // ChooseWANSlot works on the read taken after the add and the pause; with no free slot the flow
  // fails before any PPP object is made.
  auto slot = ChooseWANSlot(*fresh, mapper);
  if (!slot) co_return Fail("semua slot WANConnectionDevice (2-8) sudah terpakai");

  const std::string pppTable = PPPTablePath(mapper, *slot);
  // AddObject gets the table path without its final character.
  std::string pppObject = pppTable.substr(0, pppTable.size() - 1);
  if (auto r = co_await c.AddObject(deadline, deviceId, pppObject); !r)
    logger::Warn("Step 4.5: AddObject WANPPPConnection failed. Continuing assuming index exists.",
                 {{"path", pppTable}, {"error", r.error().message}});
  co_await pause(c);

  auto third = co_await c.GetDevice(deviceId);
  // A failed third read leaves an empty document, and ChoosePPPIndex still picks an index from it.
  json thirdDoc = third ? std::move(*third) : json::object();
  std::int64_t ppp = ChoosePPPIndex(thirdDoc, mapper, *slot);
  const std::string path = mapper.WANPath(*slot, ppp);

  // Defaults are applied only now, after the slot is known, and the defaulted request serves both
  // the list and the log entry. It always has a ConnectionType afterwards, so the value_or below
  // never takes effect.
  req = ApplyAddDefaults(std::move(req));
  auto built = BuildConnectionParams(mapper, path, req);
  // This is the only step after the slot choice that can fail the flow; no step removes the
  // objects already created.
  if (auto r = co_await c.SetParameterValues(deadline, deviceId, built.Params); !r)
    co_return Fail("Step 5: SetParameterValues failed - " + r.error().message);
  if (mapper.Vendor() == "FiberHome" && built.SetsIPRouted) logger::Debug("FiberHome ConnectionType set to IP_Routed");

  if (auto r = co_await c.RefreshObject(deadline, deviceId, path); !r)
    logger::Warn("Step 6: RefreshObject result failed", {{"path", path}, {"error", r.error().message}});

  // GCC 12 mishandles class temporaries inside co_await operands: name them first.
  auto record = CreateRecord(deviceId, *slot, ppp, req, std::chrono::system_clock::now());
  // The log is saved after the refresh, whatever the refresh returned.
  co_await saveLog(repo, std::move(record));
  co_return AddResponse(path, built.Params, req.ConnectionType.value_or(""));
}

namespace {

// Everything an edit or patch keeps while it waits for its device, in one allocation: the
// flow's frame then holds a pointer, not the request and the texts twice over.
struct ChangeJob {
  // Held by reference: the client must outlive the awaited flow, because the job reads it across
  // each wait.
  const acs::Client& c;
  Deadline deadline;
  // True for patch: the log action becomes "PATCH" and the reply is a patch reply.
  bool patch;
  std::string action;
  std::string deviceId;
  std::int64_t wanIndex;
  std::int64_t pppIndex;
  WANProvisioningRequest req;
  std::shared_ptr<repository::WANRepository> repo;
  std::string path;
  json params;
  // Set only for a FiberHome edit whose list sets IP_Routed; it decides the debug note.
  bool fiberHomeIPRouted;
};

// The verification, the log entry and the reply, once the tasks are done: a frame made only
// then.
awaitable<Result<WANProvisioningResponse>> finishChange(const ChangeJob& job) {
  auto verification = co_await verifyAppliedParams(job.c, job.deviceId, job.params);
  std::string logAction = job.patch ? std::string("PATCH") : job.action;
  auto record = ChangeRecord(job.deviceId, job.wanIndex, job.pppIndex, job.req, logAction, verification.Status,
                             std::chrono::system_clock::now());
  co_await saveLog(job.repo, std::move(record));
  if (job.patch) co_return PatchResponse(job.path, job.params, std::move(verification), job.req.ConnectionType);
  co_return EditResponse(job.action, job.path, job.params, std::move(verification), job.req.ConnectionType);
}

Result<WANProvisioningResponse> taskFailed(bool patch, const Error& e) {
  return Fail(std::string(patch ? "PatchWAN" : "EditWAN") + " SetParameterValues failed: " + e.message);
}

void refreshFailed(bool patch, const std::string& path, const Error& e) {
  logger::Warn(std::string(patch ? "PatchWAN" : "EditWAN") + " RefreshObject warning", {{"path", path}, {"error", e.message}});
}

awaitable<Result<WANProvisioningResponse>> runChange(std::unique_ptr<ChangeJob> job) {
  // An edit with an empty list skips the task but still refreshes, pauses and reads back, and the
  // empty list then yields a default Verification.
  if (!job->params.empty()) {
    // The task takes a copy: the list is still needed for the read-back.
    json params = job->params;
    auto r = co_await job->c.SetParameterValues(job->deadline, job->deviceId, std::move(params));
    if (!r) co_return taskFailed(job->patch, r.error());
  }
  if (job->fiberHomeIPRouted) logger::Debug("FiberHome ConnectionType set to IP_Routed");
  if (auto r = co_await job->c.RefreshObject(job->deadline, job->deviceId, job->path); !r)
    refreshFailed(job->patch, job->path, r.error());
  co_await pause(job->c);
  // The cache is cleared after the pause and before finishChange reads the device.
  co_await job->c.InvalidateDeviceCache(job->deviceId);
  co_return co_await finishChange(*job);
}

// Wraps a result that is already known into an awaitable, so changeWAN can return it without
// running a task.
awaitable<Result<WANProvisioningResponse>> ready(Result<WANProvisioningResponse> r) { co_return r; }

// Edit and patch differ only in texts, the IP_Routed note and what an empty list means. Not a
// coroutine: the parameter list is built at once, and runChange's frame is the only one a
// waiting request keeps.
awaitable<Result<WANProvisioningResponse>> changeWAN(const acs::Client& c, Deadline deadline, bool patch, std::string action,
                                                     std::string deviceId, std::int64_t wanIndex, std::int64_t pppIndex,
                                                     WANProvisioningRequest req,
                                                     std::shared_ptr<repository::WANRepository> repo) {
  req = ForEdit(std::move(req));
  const DeviceMapper& mapper = GetMapper(deviceId);
  std::string path = mapper.WANPath(wanIndex, pppIndex);
  auto built = BuildConnectionParams(mapper, path, req);
  // A patch that names no field sends nothing and returns NothingToPatchResponse; an edit goes on
  // even with an empty list.
  if (patch && built.Params.empty()) return ready(NothingToPatchResponse(path));
  bool ipRouted = !patch && mapper.Vendor() == "FiberHome" && built.SetsIPRouted;
  // The job owns moved copies of every argument except the client, so nothing in this call's frame
  // is needed later.
  return runChange(std::unique_ptr<ChangeJob>(new ChangeJob{c, deadline, patch, std::move(action), std::move(deviceId),
                                                            wanIndex, pppIndex, std::move(req), std::move(repo),
                                                            std::move(path), std::move(built.Params), ipRouted}));
}

}  // namespace

// Not coroutines: the flow's own frame is the only one a waiting request keeps.
awaitable<Result<WANProvisioningResponse>> FlowEditWAN(const acs::Client& c, Deadline deadline, std::string action,
                                                       std::string deviceId, std::int64_t wanIndex,
                                                       std::int64_t pppIndex, WANProvisioningRequest req,
                                                       std::shared_ptr<repository::WANRepository> repo) {
  return changeWAN(c, deadline, false, std::move(action), std::move(deviceId), wanIndex, pppIndex, std::move(req),
                   std::move(repo));
}

awaitable<Result<WANProvisioningResponse>> FlowPatchWAN(const acs::Client& c, Deadline deadline, std::string deviceId,
                                                        std::int64_t wanIndex, std::int64_t pppIndex,
                                                        WANProvisioningRequest req,
                                                        std::shared_ptr<repository::WANRepository> repo) {
  return changeWAN(c, deadline, true, std::string("PATCH"), std::move(deviceId), wanIndex, pppIndex, std::move(req),
                   std::move(repo));
}

}  // namespace provisioning
