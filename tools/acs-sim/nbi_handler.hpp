// The simulator's state and its answer to one NBI request.
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/asio.hpp"
#include "diagnostics.hpp"
#include "document.hpp"
#include "simulator.hpp"

namespace acssim {

struct DeviceEntry {
  json doc;
  Mode mode = Mode::Online;
  int refuseStatus = 500;
  std::string refuseBody;
  FaultSpec fault;
  std::string offlineReason = "Device is offline";
  std::optional<int> completeAfterPolls;
  std::map<std::string, Mode> taskModes;  // by task name, over `mode`
  ApplyOptions apply;
  DeviceDiagnostics diagnostics;
  std::string text;  // the whole document as served; empty when it has to be written again
};

struct PendingTask {
  ordered_json task;  // as posted, member order kept
  json view;          // the same, for matching
  int polls = 0;         // task queries that listed it
  bool faulted = false;  // faulted tasks never complete on their own
  std::string id;        // view's "_id", kept on first use by the polls
};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class NBIState {
 public:
  void AddDevice(json doc);
  bool RemoveDevice(const std::string& id);
  json Document(const std::string& id) const;
  std::vector<std::string> DeviceIds() const;

  // Runs f on the device under the lock; throws std::out_of_range for an unknown id.
  template <class F>
  void WithDevice(const std::string& id, F&& f) {
    std::lock_guard lock(mu_);
    auto it = devices_.find(id);
    if (it == devices_.end()) throw std::out_of_range("acs-sim: unknown device " + id);
    it->second.text.clear();
    f(it->second);
  }

  void Log(const Request& req);
  // The reply, or nothing when the real server would drop the request unanswered.
  std::optional<Response> Handle(const Request& req);

  std::vector<LoggedRequest> Requests() const;
  void ClearRequests();
  std::vector<json> PendingTasks() const;
  std::vector<json> Faults() const;
  std::vector<json> CompletedTasks() const;

 private:
  struct Target;
  std::optional<Response> collection(const Request& req, const Target& t, const std::string& name);
  std::optional<Response> createTask(const Request& req, const Target& t, const std::string& deviceId);
  void completeDueTasks();
  void complete(PendingTask& p);
  std::string newObjectId();

  mutable std::mutex mu_;
  std::map<std::string, DeviceEntry> devices_;
  std::vector<PendingTask> tasks_;  // insertion order
  std::map<std::string, json> faults_;
  std::vector<json> completed_;
  std::vector<LoggedRequest> log_;
  uint32_t counter_ = 0;
};

}  // namespace acssim
