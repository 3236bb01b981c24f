// A GenieACS 1.2-compatible northbound interface for tests, benchmarks and local runs.
//
// It serves the three calls the gateway makes (device query, task creation with a connection
// request, task query), plus the fault collection, and applies tasks to its device documents
// the way a real CPE and ACS would. Per device it can be online, offline, faulting or refusing;
// as a whole it can be slow, down or hung. Every request is recorded for assertions.
//
// Devices are listed in ascending `_id` order (the real server uses storage order, which has no
// guarantee; a fixed order keeps paging deterministic).
//
// All public operations are thread-safe. Requests are served on the simulator's own
// io_context threads; the public operations must not be called from those threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.hpp"

namespace acssim {

enum class Mode {
  Online,        // tasks with a connection request are applied at once: 200 and the task
  Offline,       // 202 with the offline reason; the task stays pending, not applied
  FaultLegacy,   // 202; the task stays pending with a `fault` member (pre-1.1 servers)
  FaultCurrent,  // 202 "Task faulted"; the task stays pending, a fault document is stored
  Refuse,        // task creation answered with the refuse status and a short body
};

// One entry of the `setParameterValuesFault` list of a current-style fault document.
struct ParameterFault {
  std::string parameterName;
  std::string faultCode = "9007";
  std::string faultString = "Invalid parameter value";
};

// What a faulting device reports. The legacy `fault` member is built from the numeric fields
// unless `legacyFault` is given, which is then stored verbatim (to model servers that wrote
// every code as a string, or faults without detail).
struct FaultSpec {
  int faultCode = 9002;
  std::string faultString = "Internal error";
  bool withDetail = true;                  // legacy: include detail.Fault
  int detailFaultCode = 9002;              // legacy: detail.Fault.FaultCode
  std::string detailFaultString = "Internal error";
  std::optional<json> legacyFault;         // legacy: replaces the whole `fault` member
  // Current style: setParameterValues faults list each parameter of the task with the code
  // above unless this list is given.
  std::optional<std::vector<ParameterFault>> parameterFaults;
  int retries = 0;
};

// How a device runs the ping, download and upload diagnostics it is asked for (a set of
// `...Diagnostics.DiagnosticsState` to "Requested"). Like a real CPE and ACS, the stored state
// reads "Requested" until the device has run the test and a request for its results (a
// getParameterValues or refreshObject covering the diagnostic) has come: the results land with
// the first such request that comes at least `runTime` after the start and is at least the
// `resultRequests`-th since it. A new request restarts a running test.
struct DiagnosticsRun {
  std::chrono::milliseconds runTime{0};
  int resultRequests = 1;
  std::string pingState = "Complete";        // or e.g. "Error_CannotResolveHostName"
  std::string transferState = "Completed";   // download and upload; or e.g. "Error_TransferFailed"
};

struct LoggedRequest {
  std::string method;
  std::string target;                            // raw request target
  std::string path;                              // percent-decoded path
  std::map<std::string, std::string> query;      // decoded query values ("+" is a space)
  std::map<std::string, std::string> headers;    // lower-case names
  std::string body;
  std::chrono::system_clock::time_point time;
};

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: an ephemeral port
  int threads = 1;
};

class Simulator {
 public:
  Simulator();
  explicit Simulator(Options options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds and starts serving; throws std::system_error when the address cannot be bound.
  void Start();
  void Stop();
  uint16_t Port() const;
  std::string BaseURL() const;  // "http://<host>:<port>"

  // Devices. AddDevice replaces a device with the same `_id` and resets its settings.
  void AddDevice(json doc);
  std::string LoadDocumentFile(const std::filesystem::path& file);  // returns the `_id`
  std::vector<std::string> LoadDemoDevices();                      // returns the ids
  bool RemoveDevice(const std::string& id);
  json Document(const std::string& id) const;  // null when unknown
  std::vector<std::string> DeviceIds() const;
  void SetLastInform(const std::string& id, std::chrono::system_clock::time_point t);

  // Per-device behaviour. These throw std::out_of_range for an unknown id; AddDevice resets them.
  void SetMode(const std::string& id, Mode mode);
  // The mode for tasks of one name only, over the device's mode: a device that applies
  // parameter sets but faults, refuses or never runs a refresh.
  void SetTaskMode(const std::string& id, const std::string& taskName, Mode mode);
  void SetRefuseStatus(const std::string& id, int status, std::string body = {});
  void SetFault(const std::string& id, FaultSpec fault);
  void SetOfflineReason(const std::string& id, std::string reason);  // default "Device is offline"
  // Pending tasks of the device that n task queries have listed are applied and removed
  // before the next query: with n = 2 the task is seen twice, then it is gone.
  void CompleteAfterPolls(const std::string& id, int n);
  void SetPasswordsReadBackEmpty(const std::string& id, bool on);
  void SetDiagnosticsRun(const std::string& id, DiagnosticsRun run);
  // Online: a setParameterValues with a value that does not fit its type (see MisfitParameter)
  // faults with 9007 instead of being applied.
  void SetStrictTypes(const std::string& id, bool on);

  // Whole-server behaviour.
  void SetSlow(std::chrono::milliseconds delay);  // delays every reply, on a timer
  void SetDown(bool down);  // closes the listener and resets open connections; reopens on the same port
  void SetHang(bool hang);  // reads requests, never answers
  // How long a kept connection may stay idle before the server closes it (default 5 s).
  void SetKeepAliveTimeout(std::chrono::milliseconds idle);

  // Inspection.
  uint64_t Connections() const;  // accepted since the start
  std::vector<LoggedRequest> Requests() const;
  void ClearRequests();
  std::vector<json> PendingTasks() const;            // as the task query returns them
  std::vector<json> Faults() const;                  // current-style fault documents
  // Tasks that were applied to a document, oldest first; an addObject carries the created
  // instance number as `instance`.
  std::vector<json> CompletedTasks() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// GenieACS device id: OUI-ProductClass-Serial (OUI-Serial when the class is empty), each part
// with every byte outside [A-Za-z0-9_] percent-encoded.
std::string DeviceId(const std::string& oui, const std::string& productClass,
                     const std::string& serial);

// The demo documents, built fresh with `_lastInform` relative to now.
std::vector<json> DemoDevices();

}  // namespace acssim
