// What a device does with the TR-098 ping, download and upload diagnostics it is asked for.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "document.hpp"
#include "simulator.hpp"

namespace acssim {

class DeviceDiagnostics {
 public:
  DiagnosticsRun run;

  // A result request (getParameterValues or refreshObject) that covers a running test counts
  // towards its end; a finished test writes its state and results into the document.
  void BeforeTask(json& doc, const ordered_json& task, const ApplyOptions& options,
                  std::chrono::system_clock::time_point now);
  // A setParameterValues that requests a test (re)starts it.
  void AfterTask(const json& doc, const ordered_json& task, std::chrono::system_clock::time_point now);

 private:
  struct Running {
    std::chrono::system_clock::time_point since;
    int resultRequests = 0;
  };
  std::map<std::string, Running> running_;  // by object path, e.g. InternetGatewayDevice.IPPingDiagnostics
};

}  // namespace acssim
