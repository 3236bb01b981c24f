/*
 * Simulates how a device runs ping, download and upload diagnostics over time. AfterTask watches
 * setParameterValues tasks. When a task sets an object's DiagnosticsState and the document
 * afterwards reads "Requested", the object is recorded in running_ with the current time.
 * BeforeTask runs ahead of getParameterValues and refreshObject tasks. Each such request that
 * covers a running object is counted. Once both the request count and the run time in run are
 * reached, it writes results and the final state and drops the entry. So a test yields results
 * only after AfterTask has recorded it.
 */
#include "diagnostics.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace acssim {
namespace {

constexpr const char* kPing = "InternetGatewayDevice.IPPingDiagnostics";
constexpr const char* kDownload = "InternetGatewayDevice.DownloadDiagnostics";
constexpr const char* kUpload = "InternetGatewayDevice.UploadDiagnostics";

std::string stripDot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Whether asking for `name` asks the device about the object at `object`: the name is the
// object, one of its parameters, or one of its ancestors ("" is the whole tree).
bool covers(std::string name, const std::string& object) {
  name = stripDot(std::move(name));
  if (name.empty() || name == object) return true;
  // The "." suffix keeps prefixes to whole segments: "InternetGatewayDevice." is stripped and then
  // covers the ping object, while "InternetGatewayDevice.IPPing" does not.
  if (name.size() > object.size()) return name.starts_with(object + ".");
  return object.starts_with(name + ".");
}

// Returns "" when any segment is missing or the value is neither a string nor a number; numbers
// come back as their JSON text.
std::string text(const json& doc, const std::string& path) {
  const json* node = &doc;
  for (const auto& seg : SplitPath(path)) {
    if (!node->is_object() || !node->contains(seg)) return "";
    node = &(*node)[seg];
  }
  if (node->is_object() && node->contains("_value")) node = &(*node)["_value"];
  if (node->is_string()) return node->get<std::string>();
  if (node->is_number()) return node->dump();
  return "";
}

long long number(const std::string& s, long long fallback) {
  long long v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The fallback is used unless the whole string parses, so "", "4x" and out-of-range values all
  // give it.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : fallback;
}

// The mebibytes a download URL of the gateway asks for ("size=N"), 10 otherwise, as it serves.
long long downloadBytes(const std::string& url) {
  auto q = url.find("size=");
  // The value ends at the next '&' or at the end of the URL. For example, "size=25&x=1" gives 25
  // MiB (26214400 bytes), while "size=0" or "size=500" falls back to 10 MiB (10485760 bytes).
  long long mib = q == std::string::npos ? 10 : number(url.substr(q + 5, url.find('&', q) - q - 5), 10);
  if (mib < 1 || mib > 100) mib = 10;
  return mib * 1024 * 1024;
}

}  // namespace

void DeviceDiagnostics::BeforeTask(json& doc, const ordered_json& task, const ApplyOptions& options,
                                   std::chrono::system_clock::time_point now) {
  const std::string name = task.value("name", std::string{});
  std::vector<std::string> names;
  if (name == "getParameterValues") {
    for (const auto& n : task.value("parameterNames", ordered_json::array()))
      if (n.is_string()) names.push_back(n.get<std::string>());
  } else if (name == "refreshObject") {
    names.push_back(task.value("objectName", std::string{}));
  } else {
    return;
  }
  const std::string ts = ISOTime(now);
  auto set = [&](const std::string& path, json value, const char* type) {
    SetParameter(doc, path, value, type, options, ts);
  };
  for (auto it = running_.begin(); it != running_.end();) {
    const std::string& object = it->first;
    Running& r = it->second;
    // Tasks that ask about other objects leave the entry untouched and uncounted.
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return covers(n, object); })) {
      ++it;
      continue;
    }
    ++r.resultRequests;
    // Early requests still count, so results appear on the first covering request after both
    // thresholds are reached.
    if (r.resultRequests < run.resultRequests || now - r.since < run.runTime) {
      ++it;
      continue;
    }
    // The test ran from the request to this report; a transfer took most of that time.
    const std::string bom = ISOTime(r.since + (now - r.since) / 10), eom = ISOTime(now);
    if (object == kPing) {
      bool ok = run.pingState == "Complete";
      // Successes equal the configured repetitions, or 4 when that leaf is missing or not a whole
      // number.
      long long reps = number(text(doc, object + ".NumberOfRepetitions"), 4);
      set(object + ".SuccessCount", ok ? reps : 0, "xsd:unsignedInt");
      set(object + ".FailureCount", 0, "xsd:unsignedInt");
      set(object + ".AverageResponseTime", ok ? 12 : 0, "xsd:unsignedInt");
      set(object + ".MinimumResponseTime", ok ? 9 : 0, "xsd:unsignedInt");
      set(object + ".MaximumResponseTime", ok ? 17 : 0, "xsd:unsignedInt");
      set(object + ".DiagnosticsState", run.pingState, "xsd:string");
    } else {
      bool ok = run.transferState == "Completed";
      if (object == kDownload) {
        set(object + ".TestBytesReceived", ok ? downloadBytes(text(doc, object + ".DownloadURL")) : 0,
            "xsd:unsignedInt");
      } else {
        set(object + ".TotalBytesSent", ok ? number(text(doc, object + ".TestFileLength"), 0) : 0, "xsd:unsignedInt");
      }
      set(object + ".BOMTime", ok ? bom : "0001-01-01T00:00:00Z", "xsd:dateTime");
      set(object + ".EOMTime", ok ? eom : "0001-01-01T00:00:00Z", "xsd:dateTime");
      set(object + ".DiagnosticsState", run.transferState, "xsd:string");
    }
    // Erased after reporting, so later reads return the stored results and leave them unchanged.
    it = running_.erase(it);
  }
}

void DeviceDiagnostics::AfterTask(const json& doc, const ordered_json& task,
                                  std::chrono::system_clock::time_point now) {
  if (task.value("name", std::string{}) != "setParameterValues") return;
  for (const char* object : {kPing, kDownload, kUpload}) {
    if (text(doc, std::string(object) + ".DiagnosticsState") != "Requested") continue;
    for (const auto& pv : task.value("parameterValues", ordered_json::array())) {
      // Setting the state again while a test runs replaces the entry, restarting its time and
      // request count.
      if (pv.is_array() && !pv.empty() && pv[0] == std::string(object) + ".DiagnosticsState") {
        running_[object] = Running{now, 0};
      }
    }
  }
}

}  // namespace acssim
