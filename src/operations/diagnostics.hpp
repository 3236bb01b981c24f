#pragma once
#include <string>

#include "acs/client.hpp"
#include "common/asio.hpp"
#include "common/result.hpp"

namespace operations {

// The TR-098 diagnostics of a device, the same paths for every maker. Each operation only
// posts its tasks (with a connection request, bounded by the NBI client's own time-out and not
// by the caller's request) and never waits for them: the device runs a diagnostic on its own
// time, and the results reach the document when it reports them.

// Makes the device ping `host` four times with its own defaults for everything else. Fails with
// the transport's error when the task cannot be sent, or with "gagal memulai ping diagnostic"
// when the NBI does not take it.
awaitable<Result<void>> StartPingDiagnostic(const acs::Client& c, std::string deviceId, std::string host);

// Makes the device download from `downloadURL` and upload 10,000,000 bytes to `uploadURL`, as
// two tasks, download first; an empty URL leaves its half out. Never fails: whatever goes wrong
// shows later as a state that does not move.
awaitable<void> StartSpeedDiagnostic(const acs::Client& c, std::string deviceId, std::string downloadURL,
                                     std::string uploadURL);

// Asks the device for the states and results of all three diagnostics. Fails only when the
// task cannot be sent; the NBI's status is not looked at.
awaitable<Result<void>> RefreshDiagnostics(const acs::Client& c, std::string deviceId);

}  // namespace operations
