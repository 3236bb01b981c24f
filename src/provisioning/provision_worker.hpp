#pragma once
// The provision worker: applies the CMS provision queue, one request at a time, once each
// request's device is known to the ACS.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "acs/client.hpp"
#include "common/activity.hpp"
#include "common/asio.hpp"
#include "common/metrics.hpp"
#include "repository/provision_repository.hpp"
#include "repository/wan_repository.hpp"

namespace provisioning {

struct ProvisionWorkerTimings {
  std::chrono::milliseconds interval{30000};      // pause before each cycle, the first included
  std::chrono::milliseconds flowTimeout{120000};  // task waits of one item's WAN add
  // A claimed row still pending after this long belongs to a worker that stopped mid-item.
  // Far beyond the longest item (the flow's task waits plus its device reads and pauses).
  std::chrono::milliseconds claimLifetime{std::chrono::minutes(15)};
};

// The message of a row whose worker stopped before recording what became of it.
inline constexpr const char* kInterruptedMessage =
    "interrupted: the worker applying this request stopped before recording its outcome; "
    "check the device's WAN connections before submitting it again";

// What the service shares with the worker; either may be absent.
struct ProvisionWorkerHooks {
  // Counts the item in hand, and once draining the worker takes no further item.
  std::shared_ptr<Activity> activity;
  // Queue rows by status after each cycle, and each finished item's outcome.
  std::shared_ptr<metrics::Metrics> metrics;
};

class ProvisionWorker;

// Logs the start line and runs the worker on its own task until the process ends (or Stop).
std::shared_ptr<ProvisionWorker> StartProvisionWorker(net::any_io_executor ex, std::shared_ptr<const acs::Client> client,
                                                      std::shared_ptr<repository::ProvisionRepository> repo,
                                                      std::shared_ptr<repository::WANRepository> wanRepo,
                                                      ProvisionWorkerTimings timings = {},
                                                      ProvisionWorkerHooks hooks = {});

class ProvisionWorker : public std::enable_shared_from_this<ProvisionWorker> {
 public:
  ProvisionWorker(net::any_io_executor ex, std::shared_ptr<const acs::Client> client,
                  std::shared_ptr<repository::ProvisionRepository> repo,
                  std::shared_ptr<repository::WANRepository> wanRepo, ProvisionWorkerTimings timings,
                  ProvisionWorkerHooks hooks = {});

  // Ends the worker after the item in hand (for tests; the service's worker runs until the
  // process ends).
  void Stop();
  bool Finished() const { return finished_; }
  // The name this worker claims rows under: host, process and a random part.
  const std::string& Name() const { return name_; }

 private:
  friend std::shared_ptr<ProvisionWorker> StartProvisionWorker(net::any_io_executor,
                                                               std::shared_ptr<const acs::Client>,
                                                               std::shared_ptr<repository::ProvisionRepository>,
                                                               std::shared_ptr<repository::WANRepository>,
                                                               ProvisionWorkerTimings, ProvisionWorkerHooks);
  struct Outcome {
    std::int64_t id;
    std::string status, deviceId, errorMsg;
  };

  // Owns the worker from the moment it is created: the caller may drop its handle at once.
  static awaitable<void> run(std::shared_ptr<ProvisionWorker> self);
  awaitable<void> cycle();
  awaitable<void> process(repository::ProvisionQueueItem item);
  awaitable<void> record(Outcome outcome);
  awaitable<void> recordUnwritten();
  awaitable<void> failInterrupted();
  awaitable<void> countRows();
  bool takingWork() const { return !stopping_ && !(hooks_.activity && hooks_.activity->Draining()); }

  net::strand<net::any_io_executor> strand_;
  net::steady_timer timer_;
  std::shared_ptr<const acs::Client> client_;
  std::shared_ptr<repository::ProvisionRepository> repo_;
  std::shared_ptr<repository::WANRepository> wanRepo_;
  ProvisionWorkerTimings timings_;
  ProvisionWorkerHooks hooks_;
  std::string name_;
  bool stopping_ = false;  // on the strand
  std::atomic<bool> finished_{false};
  // Outcomes of applied rows that the store refused to take; written again every cycle until
  // it does. Their rows stay claimed, so nobody applies them again meanwhile.
  std::vector<Outcome> unwritten_;
};

}  // namespace provisioning
