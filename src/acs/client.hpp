#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "acs/nbi_transport.hpp"
#include "acs/timings.hpp"
#include "cache/cache_interface.hpp"
#include "common/asio.hpp"
#include "common/deadline.hpp"
#include "common/json_text.hpp"
#include "common/keyed_mutex.hpp"
#include "common/metrics.hpp"
#include "common/result.hpp"
#include "common/tape_document.hpp"

namespace acs {

// A device document as GetDeviceDocument returns it: the tape when the NBI's text was read
// that way, else the decoded json (a cached copy, or text only json::parse accepts).
struct DeviceDocument {
  std::optional<TapeDocument> tape;
  json doc;  // only when tape is empty
};

// The one NBI client. Immutable after start-up; safe to share between coroutines.
class Client {
 public:
  std::string BaseURL;
  std::shared_ptr<Transport> HTTPClient;
  std::shared_ptr<cache::CacheInterface> Cache;  // may be null
  std::shared_ptr<metrics::Metrics> Meter;       // may be null
  Timings timings;
  // Serialises the WAN adds of one device (internally synchronised).
  std::shared_ptr<KeyedMutex> deviceLocks = std::make_shared<KeyedMutex>();

  // Device queries. Returned documents belong to the caller.
  awaitable<Result<json>> GetDevices(std::string search, int page) const;
  awaitable<Result<json>> GetDevice(std::string id) const;
  // The same document with the same cache and errors, without a json tree when avoidable.
  awaitable<Result<DeviceDocument>> GetDeviceDocument(std::string id) const;
  awaitable<Result<std::string>> LookupDeviceBySerial(std::string serial) const;
  awaitable<void> InvalidateDeviceCache(std::string id) const;
  // Whether the NBI answers a minimal device query now (readiness probes).
  awaitable<Result<void>> CheckReachable(Deadline deadline) const;

  // Tasks. `params` is a parameter list: an array of [path, value, xsd type] triples.
  awaitable<Result<void>> SetParameterValues(Deadline deadline, std::string deviceId, json params) const;
  awaitable<Result<void>> AddObject(Deadline deadline, std::string deviceId, std::string objectName) const;
  awaitable<Result<void>> RefreshObject(Deadline deadline, std::string deviceId, std::string objectName) const;
  awaitable<Result<void>> DeleteObject(Deadline deadline, std::string deviceId, std::string objectName) const;
  awaitable<Result<void>> RebootDevice(std::string deviceId) const;
  awaitable<Result<void>> WaitForTask(Deadline deadline, std::string taskId) const;

  // Posts one task body with a connection request; the reply as received.
  awaitable<Result<HttpReply>> PostTask(Deadline deadline, const std::string& deviceId, std::string body) const;

 private:
  // The NBI's device query for one id, as received.
  awaitable<Result<HttpReply>> queryDevice(const std::string& id) const;
};

}  // namespace acs
