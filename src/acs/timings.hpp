#pragma once
#include <chrono>

namespace acs {

// Every fixed wait of the ACS side in one place. The executable uses the defaults;
// tests construct clients and flows with short ones.
struct Timings {
  std::chrono::milliseconds pollInterval{1000};     // task polling
  std::chrono::milliseconds settlePause{2000};      // pauses inside the WAN flows
  std::chrono::milliseconds httpTimeout{10000};     // whole NBI request
  std::chrono::milliseconds aclAddPause{3000};      // a new ACL rule settling before its refresh
  std::chrono::milliseconds aclParamPause{500};     // after each single-parameter ACL task
  // All ACS calls of one request that holds its client until the device has run the task.
  std::chrono::milliseconds requestDeadline{60000};
};

}  // namespace acs
