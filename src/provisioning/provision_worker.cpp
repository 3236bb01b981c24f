/*
 * Runs the provision queue on a strand. run waits one interval, then calls cycle, and repeats
 * until Stop or draining. Each cycle first writes again the outcomes the store refused earlier,
 * then fails claims left by stopped workers, then takes the pending rows one by one. process looks
 * the serial up in the ACS, claims the row under this worker's name, saves the serial mapping,
 * parses the stored body and applies it through FlowAddWAN; record then writes the row's final
 * status. Member state is touched only from the strand, except finished_, which is atomic.
 */
#include "provisioning/provision_worker.hpp"

#include <unistd.h>

#include <cstdio>
#include <random>

#include "logger/logger.hpp"
#include "provisioning/wan_provisioning.hpp"

namespace provisioning {
namespace {

// Host name, process id and eight random hex digits, e.g. "node1:4242:" followed by the hex part,
// so two workers on one host, or a restarted process, claim under different names.
std::string workerName() {
  char host[256] = {};
  // One byte short of the buffer, so the zeroed last byte always ends the name even if it was cut;
  // on failure the host part is empty.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::random_device rd;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
  return std::string(host) + ":" + std::to_string(getpid()) + ":" + suffix;
}

}  // namespace

ProvisionWorker::ProvisionWorker(net::any_io_executor ex, std::shared_ptr<const acs::Client> client,
                                 std::shared_ptr<repository::ProvisionRepository> repo,
                                 std::shared_ptr<repository::WANRepository> wanRepo, ProvisionWorkerTimings timings,
                                 ProvisionWorkerHooks hooks)
    : strand_(net::make_strand(ex)),
      timer_(strand_),
      client_(std::move(client)),
      repo_(std::move(repo)),
      wanRepo_(std::move(wanRepo)),
      timings_(timings),
      hooks_(std::move(hooks)),
      name_(workerName()) {}

void ProvisionWorker::Stop() {
  // Posted to the strand because stopping_ is a plain bool read there; the captured shared_ptr
  // keeps the worker alive until the handler runs. Cancelling wakes a pending wait at once instead
  // of after the full interval; during a cycle, the per-item check sees the flag.
  net::post(strand_, [self = shared_from_this()] {
    self->stopping_ = true;
    self->timer_.cancel();
  });
}

awaitable<void> ProvisionWorker::run(std::shared_ptr<ProvisionWorker> self) {
  while (self->takingWork()) {
    self->timer_.expires_after(self->timings_.interval);
    boost::system::error_code ec;
    // A cancelled wait reports through ec instead of throwing, so Stop ends the loop through the
    // check below.
    co_await self->timer_.async_wait(net::redirect_error(net::use_awaitable, ec));
    if (!self->takingWork()) break;
    // One bad cycle must not end the worker for the rest of the process's life.
    try {
      co_await self->cycle();
    } catch (const std::exception& e) {
      logger::Error("Provision worker: cycle failed", {{"error", e.what()}});
    }
  }
  self->finished_ = true;
}

awaitable<void> ProvisionWorker::cycle() {
  // Held-back outcomes go first: a row whose outcome is written now is no longer pending, so the
  // stale-claim sweep that follows does not mark it interrupted.
  co_await recordUnwritten();
  co_await failInterrupted();
  auto items = co_await repo_->GetPending(NoDeadline());
  // A failed read ends the cycle before countRows, so the gauges keep their last values.
  if (!items) {
    logger::Warn("Provision worker: failed to get pending items", {{"error", items.error().message}});
    co_return;
  }
  for (auto& item : *items) {
    if (!takingWork()) co_return;
    co_await process(std::move(item));
  }
  co_await countRows();
}

awaitable<void> ProvisionWorker::countRows() {
  if (!hooks_.metrics) co_return;
  auto counts = co_await repo_->CountByStatus(NoDeadline());
  if (!counts) co_return;
  // A fixed set of labels: statuses written by other means are not exported.
  for (const char* status : {"pending", "done", "failed"}) {
    // A status missing from the counts is exported as 0: counts of pending 3 and done 7 give
    // pending 3, done 7, failed 0.
    double rows = 0;
    for (const auto& [s, n] : *counts)
      if (s == status) rows = static_cast<double>(n);
    hooks_.metrics->SetQueueRows(status, rows);
  }
}

awaitable<void> ProvisionWorker::process(repository::ProvisionQueueItem item) {
  const std::string id = std::to_string(item.ID);
  // Marks the worker busy with an item for as long as this coroutine runs.
  Activity::Scope busy(hooks_.activity.get(), Activity::WorkerItem);
  logger::Info("Provision worker: processing item", {{"id", id}, {"serial", item.SerialCMS}});
  auto found = co_await client_->LookupDeviceBySerial(item.SerialCMS);
  // An unknown serial leaves the row unclaimed and pending, so the next cycle tries again.
  if (!found) {
    logger::Warn("Provision worker: device not found yet", {{"serial", item.SerialCMS}, {"error", found.error().message}});
    co_return;
  }
  const std::string deviceId = *found;

  // From here on the device may receive tasks, so the row must be ours alone, and stays ours.
  auto claimed = co_await repo_->Claim(item.ID, name_, NoDeadline());
  if (!claimed) {
    logger::Warn("Provision worker: failed to claim item", {{"id", id}, {"error", claimed.error().message}});
    co_return;
  }
  // The claim query worked but returned false: the row already has an owner, so this worker leaves
  // it.
  if (!*claimed) {
    logger::Debug("Provision worker: item taken by another worker", {{"id", id}});
    co_return;
  }

  repository::SerialMapping mapping;
  mapping.SerialCMS = item.SerialCMS;
  mapping.DeviceID = deviceId;
  // The result of the mapping write is not examined; a failed save does not stop the item.
  co_await repo_->SaveMapping(std::move(mapping), NoDeadline());

  auto req = ParseWANProvisioningRequest(item.RequestBody);
  if (!req) {
    logger::Error("Provision worker: failed to parse request body", {{"id", id}, {"error", req.error().message}});
    // A body that can never parse is recorded as failed, so the row does not stay claimed and
    // pending.
    Outcome invalid{item.ID, "failed", deviceId, "Invalid body: " + req.error().message};
    co_await record(std::move(invalid));
    co_return;
  }
  // The looked-up ACS id replaces any device id in the stored body.
  req->DeviceID = deviceId;
  // One deadline, measured from here, covers every task wait in this item's flow.
  const Deadline deadline = DeadlineIn(timings_.flowTimeout);
  auto result = co_await FlowAddWAN(*client_, deadline, std::move(*req), wanRepo_);
  if (!result) {
    logger::Error("Provision worker: FlowAddWAN failed",
                  {{"id", id}, {"device", deviceId}, {"error", result.error().message}});
    Outcome failed{item.ID, "failed", deviceId, result.error().message};
    co_await record(std::move(failed));
    co_return;
  }
  // A flow that completes but reports no success is recorded as failed with its message; a success
  // gets an empty message.
  Outcome outcome{item.ID, result->Success ? "done" : "failed", deviceId, result->Success ? "" : result->Message};
  // Copied before the outcome is moved into record, for the log line below.
  std::string status = outcome.status;
  co_await record(std::move(outcome));
  logger::Info("Provision worker: completed", {{"id", id}, {"device", deviceId}, {"status", status}});
}

// The row stays claimed whatever happens here: an outcome the store refuses is kept and
// written again next cycle rather than leaving the row to be applied a second time.
awaitable<void> ProvisionWorker::record(Outcome o) {
  // Observed once, before the write, so an outcome retried through recordUnwritten is not counted
  // again.
  if (hooks_.metrics) hooks_.metrics->ObserveWorkerOutcome(o.status);
  auto written = co_await repo_->UpdateStatus(o.id, o.status, o.deviceId, o.errorMsg, NoDeadline());
  if (written) co_return;
  logger::Warn("Provision worker: failed to record outcome, will retry",
               {{"id", std::to_string(o.id)}, {"status", o.status}, {"error", written.error().message}});
  unwritten_.push_back(std::move(o));
}

awaitable<void> ProvisionWorker::recordUnwritten() {
  std::vector<Outcome> left;
  // Outcomes still refused are kept in their order; the others are dropped after one successful
  // write.
  for (auto& o : unwritten_) {
    auto written = co_await repo_->UpdateStatus(o.id, o.status, o.deviceId, o.errorMsg, NoDeadline());
    if (!written) {
      left.push_back(std::move(o));
      continue;
    }
    logger::Info("Provision worker: outcome recorded", {{"id", std::to_string(o.id)}, {"status", o.status}});
  }
  unwritten_ = std::move(left);
}

awaitable<void> ProvisionWorker::failInterrupted() {
  // Ends rows claimed longer than claimLifetime that are still pending, giving them
  // kInterruptedMessage; each row the store returns is logged.
  auto ended = co_await repo_->FailStaleClaims(timings_.claimLifetime, kInterruptedMessage, NoDeadline());
  if (!ended) {
    logger::Warn("Provision worker: failed to check for interrupted items", {{"error", ended.error().message}});
    co_return;
  }
  for (const auto& item : *ended)
    logger::Warn("Provision worker: interrupted item marked failed",
                 {{"id", std::to_string(item.ID)}, {"serial", item.SerialCMS}});
}

std::shared_ptr<ProvisionWorker> StartProvisionWorker(net::any_io_executor ex, std::shared_ptr<const acs::Client> client,
                                                      std::shared_ptr<repository::ProvisionRepository> repo,
                                                      std::shared_ptr<repository::WANRepository> wanRepo,
                                                      ProvisionWorkerTimings timings, ProvisionWorkerHooks hooks) {
  auto worker = std::make_shared<ProvisionWorker>(std::move(ex), std::move(client), std::move(repo), std::move(wanRepo),
                                                  timings, std::move(hooks));
  logger::Info("Provision worker started (interval: " + logger::DurationText(timings.interval) + ")");
  // run gets its own shared_ptr, so the worker outlives the returned handle; the handler only logs
  // an exception that escaped run.
  net::co_spawn(worker->strand_, ProvisionWorker::run(worker), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      logger::Error("Provision worker stopped", {{"error", ex.what()}});
    } catch (...) {
      logger::Error("Provision worker stopped", {{"error", "unknown exception"}});
    }
  });
  return worker;
}

}  // namespace provisioning
