#pragma once
#include <memory>
#include <string>
#include <string_view>

// The process's operational counters, exposed at /metrics in the Prometheus text format. Labels
// carry only bounded vocabularies (route patterns, status classes, call kinds): never a raw
// path, a device id or a serial, which would both leak customer identifiers and grow without
// bound. Internally synchronised; one instance is made at start-up and shared.
namespace metrics {

class Metrics {
 public:
  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // One served request: `route` is the matched route pattern ("unmatched" when none matched).
  void ObserveRequest(std::string_view route, std::string_view method, int status, double seconds);
  // One NBI call of `kind` (device_query, task_create, task_query...); `error` when no usable
  // reply came back (transport failure or a 5xx status).
  void ObserveNBI(std::string_view kind, bool error, double seconds);
  // Waits for ACS tasks currently in progress.
  void TaskWaitStarted();
  void TaskWaitEnded();
  // Cache reads.
  enum class CacheOutcome { Hit, Miss, Error };
  void ObserveCache(CacheOutcome outcome);
  // Provision queue: rows by status (set from a count), and the outcome of each worker item.
  void SetQueueRows(std::string_view status, double rows);
  void ObserveWorkerOutcome(std::string_view outcome);

  // The whole registry in the Prometheus text exposition format.
  std::string Render() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Keeps the task-wait gauge right on every way out of a wait, exceptions included.
class TaskWaitScope {
 public:
  explicit TaskWaitScope(Metrics* m) : m_(m) {
    if (m_) m_->TaskWaitStarted();
  }
  ~TaskWaitScope() {
    if (m_) m_->TaskWaitEnded();
  }
  TaskWaitScope(const TaskWaitScope&) = delete;
  TaskWaitScope& operator=(const TaskWaitScope&) = delete;

 private:
  Metrics* m_;
};

}  // namespace metrics
