/*
 * Builds the NBI task bodies for the ping, download and upload diagnostics and posts them through
 * the ACS client with no deadline. setTask turns [path, value, xsd type] triples into a
 * setParameterValues task in the given order, and every start task ends with DiagnosticsState set
 * to Requested. resultsTask reads all three diagnostics back in one getParameterValues task. The
 * exported operations differ in how much of the reply they check: the ping checks transport and
 * status, the speed test checks neither, and the refresh checks transport only.
 */
#include "operations/diagnostics.hpp"

#include <array>

#include "common/json_text.hpp"

namespace operations {
namespace {

const std::string kPing = "InternetGatewayDevice.IPPingDiagnostics.";
const std::string kDownload = "InternetGatewayDevice.DownloadDiagnostics.";
const std::string kUpload = "InternetGatewayDevice.UploadDiagnostics.";

// Every value travels as a string, numbers included, with its xsd type beside it.
ordered_json setTask(std::initializer_list<std::array<std::string, 3>> triples) {
  // ordered_json keeps insertion order, so "name" is serialised before the parameter list.
  ordered_json task;
  task["name"] = "setParameterValues";
  task["parameterValues"] = ordered_json::array();
  for (const auto& t : triples) task["parameterValues"].push_back(ordered_json::array({t[0], t[1], t[2]}));
  return task;
}

ordered_json pingTask(const std::string& host) {
  return setTask({{kPing + "Host", host, "xsd:string"},
                  {kPing + "NumberOfRepetitions", "4", "xsd:unsignedInt"},
                  {kPing + "DiagnosticsState", "Requested", "xsd:string"}});
}

ordered_json downloadTask(const std::string& url) {
  return setTask({{kDownload + "DownloadURL", url, "xsd:string"},
                  {kDownload + "DiagnosticsState", "Requested", "xsd:string"}});
}

// Ten million bytes, not 10 MiB.
ordered_json uploadTask(const std::string& url) {
  return setTask({{kUpload + "UploadURL", url, "xsd:string"},
                  {kUpload + "TestFileLength", "10000000", "xsd:unsignedInt"},
                  {kUpload + "DiagnosticsState", "Requested", "xsd:string"}});
}

// Asks for every diagnostic whichever one was started, so a single task serves all three.
ordered_json resultsTask() {
  ordered_json task;
  task["name"] = "getParameterValues";
  // Fourteen names: six for ping, then four each for download and upload, each group led by its
  // DiagnosticsState.
  task["parameterNames"] = {
      kPing + "DiagnosticsState",     kPing + "SuccessCount",          kPing + "FailureCount",
      kPing + "AverageResponseTime",  kPing + "MinimumResponseTime",   kPing + "MaximumResponseTime",
      kDownload + "DiagnosticsState", kDownload + "TestBytesReceived", kDownload + "BOMTime",
      kDownload + "EOMTime",          kUpload + "DiagnosticsState",    kUpload + "TotalBytesSent",
      kUpload + "BOMTime",            kUpload + "EOMTime"};
  return task;
}

// Posts a task whose outcome nobody reads; the reply is dropped at once.
awaitable<void> postIgnored(const acs::Client& c, const std::string& deviceId, const ordered_json& task) {
  // The reply, including any transport error, is discarded, so a failed post neither throws nor
  // stops the next one.
  co_await c.PostTask(NoDeadline(), deviceId, JSONText(task));
}

}  // namespace

awaitable<Result<void>> StartPingDiagnostic(const acs::Client& c, std::string deviceId, std::string host) {
  auto reply = co_await c.PostTask(NoDeadline(), deviceId, JSONText(pingTask(host)));
  if (!reply) co_return Fail(reply.error());
  // 200 and 202 both count as taken; for example, a 404 reply fails here even though the post
  // itself succeeded.
  if (reply->status >= 300) co_return Fail("gagal memulai ping diagnostic");
  co_return Ok();
}

awaitable<void> StartSpeedDiagnostic(const acs::Client& c, std::string deviceId, std::string downloadURL,
                                     std::string uploadURL) {
  // The download post is awaited before the upload is sent, so the two always reach the ACS in
  // this order.
  if (!downloadURL.empty()) co_await postIgnored(c, deviceId, downloadTask(downloadURL));
  if (!uploadURL.empty()) co_await postIgnored(c, deviceId, uploadTask(uploadURL));
}

awaitable<Result<void>> RefreshDiagnostics(const acs::Client& c, std::string deviceId) {
  auto reply = co_await c.PostTask(NoDeadline(), deviceId, JSONText(resultsTask()));
  // Only a transport failure is reported; any HTTP status, even an error, ends in Ok.
  if (!reply) co_return Fail(reply.error());
  co_return Ok();
}

}  // namespace operations
