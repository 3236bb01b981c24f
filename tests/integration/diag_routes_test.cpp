// The diagnostics routes against the simulator: what each fragment tells the page, what reaches
// the NBI, the polling cycle as the device runs its test, and the speed-test transfer.
#include <gtest/gtest.h>

#include <algorithm>

#include "browser.hpp"
#include "html_fragment.hpp"
#include "service_harness.hpp"
#include "simulator.hpp"

namespace {

using testsupport::APIKeyHeader;
using testsupport::HTMLElement;
using testsupport::ParseHTMLElement;

// Each prefix ends with a dot so parameter names can be appended directly.
const std::string kPing = "InternetGatewayDevice.IPPingDiagnostics.";
const std::string kDownload = "InternetGatewayDevice.DownloadDiagnostics.";
const std::string kUpload = "InternetGatewayDevice.UploadDiagnostics.";

// Wraps any JSON value as a writable xsd:string leaf, matching the shape the routes read states
// from.
json leaf(json v) { return {{"_value", std::move(v)}, {"_writable", true}, {"_type", "xsd:string"}}; }

// A gateway whose diagnostics objects hold the given states ("" leaves the state out).
json gateway(const std::string& id, const std::string& ping = "None", const std::string& download = "None",
             const std::string& upload = "None") {
  // All three diagnostics objects are always present. Only their DiagnosticsState leaves are
  // optional, which lets a state read back as empty text ("DL[]").
  json igd = {{"IPPingDiagnostics", {{"_object", false}}},
              {"DownloadDiagnostics", {{"_object", false}}},
              {"UploadDiagnostics", {{"_object", false}}}};
  if (!ping.empty()) igd["IPPingDiagnostics"]["DiagnosticsState"] = leaf(ping);
  if (!download.empty()) igd["DownloadDiagnostics"]["DiagnosticsState"] = leaf(download);
  if (!upload.empty()) igd["UploadDiagnostics"]["DiagnosticsState"] = leaf(upload);
  return {{"_id", id}, {"InternetGatewayDevice", igd}};
}

// These are the fourteen names every result request must ask for, in this order, since the task
// bodies are compared as ordered arrays.
const std::vector<std::string> kResultNames = {
    kPing + "DiagnosticsState",     kPing + "SuccessCount",          kPing + "FailureCount",
    kPing + "AverageResponseTime",  kPing + "MinimumResponseTime",   kPing + "MaximumResponseTime",
    kDownload + "DiagnosticsState", kDownload + "TestBytesReceived", kDownload + "BOMTime",
    kDownload + "EOMTime",          kUpload + "DiagnosticsState",    kUpload + "TotalBytesSent",
    kUpload + "BOMTime",            kUpload + "EOMTime"};

// The getParameterValues body expected after a test is started and after each poll that still sees
// a test running.
ordered_json refreshTask() { return {{"name", "getParameterValues"}, {"parameterNames", kResultNames}}; }

// Turns each {name, value, type} triple into a three-element array, in the order given, under
// "parameterValues".
ordered_json setTask(std::vector<std::array<std::string, 3>> triples) {
  ordered_json pv = ordered_json::array();
  for (auto& t : triples) pv.push_back({t[0], t[1], t[2]});
  return {{"name", "setParameterValues"}, {"parameterValues", pv}};
}

class DiagRoutes : public ::testing::Test {
 protected:
  // The harness's default ping target is what the ping route uses when neither the query nor the
  // form names one.
  void SetUp() override {
    sim_.Start();
    svc_ = std::make_unique<testsupport::ServiceHarness>(testsupport::ServiceHarness::Options{
        .nbiURL = sim_.BaseURL(), .defaultPingTarget = "192.0.2.53"});
  }
  // The task bodies posted to the NBI, member order kept, with the device each went to.
  std::vector<std::pair<std::string, ordered_json>> tasks() {
    // Only POSTs are task submissions; GETs such as document reads are skipped. Every task must
    // ask for a connection request and be JSON. The device id is the path between "/devices/" and
    // the last "/tasks".
    std::vector<std::pair<std::string, ordered_json>> out;
    for (auto& r : sim_.Requests()) {
      if (r.method != "POST") continue;
      EXPECT_TRUE(r.query.contains("connection_request")) << r.target;
      EXPECT_EQ(r.headers["content-type"], "application/json");
      std::string dev = r.path.substr(std::string("/devices/").size());
      out.emplace_back(dev.substr(0, dev.rfind("/tasks")), ordered_json::parse(r.body));
    }
    return out;
  }
  // A fragment reply: 200, HTML, one element.
  HTMLElement fragment(const testsupport::HttpResult& r) {
    // These are EXPECTs, not ASSERTs, so a wrong status or type is reported while the body is
    // still parsed and checked.
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    return ParseHTMLElement(r.body);
  }
  HTMLElement post(const std::string& target, const std::string& body = "",
                   std::vector<std::pair<std::string, std::string>> headers = APIKeyHeader()) {
    // The form content type is added only when there is a body, so empty-body posts send none.
    if (!body.empty()) headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return fragment(svc_->Send("POST", target, body, headers));
  }
  HTMLElement check(const std::string& id) {
    return fragment(svc_->Get("/api/devices/diagcheck?id=" + PercentEncode(id), APIKeyHeader()));
  }
  // The whole attribute map is compared, so an extra or missing attribute fails. The div
  // re-requests diagcheck four seconds after loading and replaces itself, which is what keeps the
  // page polling.
  static void expectPoll(const HTMLElement& el, const std::string& id, const std::string& text) {
    EXPECT_EQ(el.tag, "div");
    EXPECT_EQ(el.attrs, (std::map<std::string, std::string>{{"hx-get", "/api/devices/diagcheck?id=" + PercentEncode(id)},
                                                             {"hx-trigger", "load delay:4s"},
                                                             {"hx-swap", "outerHTML"}}));
    EXPECT_EQ(el.text, text);
  }
  static void expectDetail(const HTMLElement& el, const std::string& id, const std::string& tab,
                           const std::string& delay, const std::string& text) {
    // This is the fragment that ends polling: after the given delay it loads the detail tab into
    // #modal-container.
    EXPECT_EQ(el.attrs,
              (std::map<std::string, std::string>{{"hx-get", "/api/devices/detail?id=" + PercentEncode(id) + "&tab=" + tab},
                                                  {"hx-trigger", "load delay:" + delay},
                                                  {"hx-target", "#modal-container"},
                                                  {"hx-swap", "innerHTML"}}));
    EXPECT_EQ(el.text, text);
  }
  // A div with no attributes has nothing to trigger another request, so the page stops polling
  // there.
  static void expectFailure(const HTMLElement& el, const std::string& text) {
    EXPECT_EQ(el.tag, "div");
    EXPECT_TRUE(el.attrs.empty()) << el.attrs.size();
    EXPECT_EQ(el.text, text);
  }

  acssim::Simulator sim_;
  testsupport::ScopedAuthEnv env_;
  std::unique_ptr<testsupport::ServiceHarness> svc_;
};

TEST_F(DiagRoutes, PingPostsTheTestThenAsksForResults) {
  // An id and a target that HTML would take for markup: escaped in the text, encoded in the URL.
  const std::string id = "AA-\"><b x='1'>&-1";
  sim_.AddDevice(gateway(id));
  struct Case {
    std::string query, body, target;
  } cases[] = {
      {"", "target_ip=1.1.1.1", "1.1.1.1"},
      {"&target_ip=example.net", "", "example.net"},
      {"", "", "192.0.2.53"},  // the configured default
      {"", "target_ip=%3Cscript%3E", "<script>"},
  };
  for (const auto& c : cases) {
    // Requests are cleared per case so tasks() sees only this case's two posts: the three-value
    // set, then the result request.
    sim_.ClearRequests();
    auto el = post("/api/devices/diagping?id=" + PercentEncode(id) + c.query, c.body);
    expectPoll(el, id, "Menguji PING ke " + c.target + "... (Refresh 4s)");
    auto sent = tasks();
    ASSERT_EQ(sent.size(), 2u) << c.target;
    EXPECT_EQ(sent[0].first, id);
    EXPECT_EQ(sent[0].second, setTask({{kPing + "Host", c.target, "xsd:string"},
                                       {kPing + "NumberOfRepetitions", "4", "xsd:unsignedInt"},
                                       {kPing + "DiagnosticsState", "Requested", "xsd:string"}}));
    EXPECT_EQ(sent[1].second, refreshTask());
  }
  // Without credentials the route answers 401 before any fragment is built.
  EXPECT_EQ(svc_->Send("POST", "/api/devices/diagping?id=x").status, 401);
}

TEST_F(DiagRoutes, PingThatCannotStartReportsWhyWithStatus200) {
  sim_.AddDevice(gateway("AA-REFUSE-1"));
  // The same failure text is expected whether the NBI refuses the task with 503 or does not know
  // the device.
  sim_.SetRefuseStatus("AA-REFUSE-1", 503);
  for (std::string id : {"AA-REFUSE-1", "AA-UNKNOWN-1"}) {
    sim_.ClearRequests();
    expectFailure(post("/api/devices/diagping?id=" + id), "❌ Gagal: gagal memulai ping diagnostic");
    // Exactly one post is expected: the refused set task, with no result request after it.
    EXPECT_EQ(tasks().size(), 1u) << "no refresh after a refused start: " << id;
  }
  sim_.SetDown(true);
  auto down = post("/api/devices/diagping?id=AA-REFUSE-1");
  EXPECT_TRUE(down.attrs.empty());
  // When the NBI is unreachable only the prefix is fixed; some reason must follow it.
  EXPECT_TRUE(down.text.starts_with("❌ Gagal: ")) << down.text;
  EXPECT_GT(down.text.size(), std::string("❌ Gagal: ").size());
  sim_.SetDown(false);
}

TEST_F(DiagRoutes, SpeedTestPointsTheDeviceBackAtThisServer) {
  const std::string id = "AA-SPEED-1";
  sim_.AddDevice(gateway(id));
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string base;
  } cases[] = {
      {{{"Host", "acs.example.net:8080"}}, "http://acs.example.net:8080"},
      {{{"Host", "acs.example.net"}, {"X-Forwarded-Proto", "https"}}, "https://acs.example.net"},
      {{{"Host", "acs.example.net"}, {"X-Forwarded-Proto", "HTTPS"}}, "http://acs.example.net"},
  };
  for (auto& c : cases) {
    sim_.ClearRequests();
    auto headers = APIKeyHeader();
    // The fixture's API key header comes first and the case's headers are appended after it.
    headers.insert(headers.end(), c.headers.begin(), c.headers.end());
    auto el = fragment(testsupport::Request(svc_->Port(), "POST", "/api/devices/diagspeed?id=" + id, headers));
    expectPoll(el, id, "Uji Download/Upload (Lokal Server) berjalan... (Mohon tunggu beberapa detik)");
    auto sent = tasks();
    // Three posts are expected: the download set (10 MiB from this server), the upload set
    // (10000000 bytes back to it), then the result request.
    ASSERT_EQ(sent.size(), 3u) << c.base;
    EXPECT_EQ(sent[0].second, setTask({{kDownload + "DownloadURL", c.base + "/api/devices/diag/download?size=10", "xsd:string"},
                                       {kDownload + "DiagnosticsState", "Requested", "xsd:string"}}));
    EXPECT_EQ(sent[1].second, setTask({{kUpload + "UploadURL", c.base + "/api/devices/diag/upload", "xsd:string"},
                                       {kUpload + "TestFileLength", "10000000", "xsd:unsignedInt"},
                                       {kUpload + "DiagnosticsState", "Requested", "xsd:string"}}));
    EXPECT_EQ(sent[2].second, refreshTask());
  }
  // Nothing reaches the page of what went wrong on the way to the device.
  sim_.SetDown(true);
  expectPoll(post("/api/devices/diagspeed?id=" + id), id,
             "Uji Download/Upload (Lokal Server) berjalan... (Mohon tunggu beberapa detik)");
  sim_.SetDown(false);
  EXPECT_EQ(svc_->Send("POST", "/api/devices/diagspeed?id=" + id).status, 401);
}

// The page's cycle as the device runs the test: "Requested" until the third request for
// results, then the detail with the diagnostics tab.
TEST_F(DiagRoutes, PollingFollowsTheDeviceUntilItsTestEnds) {
  // The download state is left out, so the poll text shows "DL[]".
  const std::string id = "AA-<POLL>-1";
  sim_.AddDevice(gateway(id, "None", ""));
  // The simulator reports "Requested" until it has answered three result requests. Those are the
  // one sent with the ping start and one from each of the first two checks, so the third check
  // reads a finished test.
  sim_.SetDiagnosticsRun(id, acssim::DiagnosticsRun{.resultRequests = 3});

  expectPoll(post("/api/devices/diagping?id=" + PercentEncode(id), "target_ip=1.1.1.1"), id,
             "Menguji PING ke 1.1.1.1... (Refresh 4s)");
  // Clearing after the start isolates the first check's posts: exactly one result request.
  sim_.ClearRequests();
  expectPoll(check(id), id, "Aksi berjalan: Ping[Requested] DL[]. Mengecek status...");
  ASSERT_EQ(tasks().size(), 1u);
  EXPECT_EQ(tasks()[0].second, refreshTask());
  expectPoll(check(id), id, "Aksi berjalan: Ping[Requested] DL[]. Mengecek status...");
  sim_.ClearRequests();
  // This is the third check. The test is over, so only the document is read and no task is posted.
  expectDetail(check(id), id, "diag", "1s", "Selesai! Memuat hasil...");
  EXPECT_TRUE(tasks().empty()) << "no result request once the test is over";
  // By now the simulator has completed the run: state Complete, four successes, and the host from
  // the form kept.
  auto doc = sim_.Document(id)["InternetGatewayDevice"]["IPPingDiagnostics"];
  EXPECT_EQ(doc["DiagnosticsState"]["_value"], "Complete");
  EXPECT_EQ(doc["SuccessCount"]["_value"], 4);
  EXPECT_EQ(doc["Host"]["_value"], "1.1.1.1");
}

// The same cycle as a browser runs it: htmx polls on its own and swaps every answer in.
TEST_F(DiagRoutes, BrowserFollowsThePollingCycle) {
  ACSGATE_REQUIRE_BROWSER();
  const std::string id = "AA-BROWSER-<1>";
  sim_.AddDevice(gateway(id));
  sim_.SetDiagnosticsRun(id, acssim::DiagnosticsRun{.resultRequests = 3});
  // The script drives the page against this harness's port with the test key. Its exit code is the
  // verdict, and its output is printed on failure.
  auto run = testsupport::RunBrowserScript(
      "diag_polling.mjs", {{"origin", "http://127.0.0.1:" + std::to_string(svc_->Port())},
                           {"apiKey", testsupport::kTestAPIKey},
                           {"deviceId", id},
                           {"target", "1.1.1.1"}});
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST_F(DiagRoutes, CheckLooksAtThePingAndDownloadStatesOnly) {
  struct Case {
    std::string ping, download, upload;
    bool running;
  } cases[] = {
      {"Complete", "Requested", "None", true},
      {"Requested", "Completed", "None", true},
      {"Complete", "", "Requested", false},
      {"Error_CannotResolveHostName", "Error_TransferFailed", "None", false},
      {"requested", "None", "None", false},
  };
  // Each case gets its own device, numbered from 1, so no state leaks between cases.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "AA-CHECK-" + std::to_string(++n);
    sim_.AddDevice(gateway(id, c.ping, c.download, c.upload));
    auto el = check(id);
    if (c.running) expectPoll(el, id, "Aksi berjalan: Ping[" + c.ping + "] DL[" + c.download + "]. Mengecek status...");
    else expectDetail(el, id, "diag", "1s", "Selesai! Memuat hasil...");
  }
  // A document that cannot be read ends the polling.
  expectDetail(check("AA-MISSING-1"), "AA-MISSING-1", "diag", "1s", "Selesai! Memuat hasil...");
  EXPECT_EQ(svc_->Get("/api/devices/diagcheck?id=AA-CHECK-1").status, 401);
}

TEST_F(DiagRoutes, SyncHostsFragment) {
  const std::string id = "AA-HOSTS-&-1";
  sim_.AddDevice(gateway(id));
  // Unlike the diagnostics, hosts sync waits 10s before loading the clients tab. The posted task
  // is a single refreshObject on the first LAN device's Hosts.
  expectDetail(post("/api/devices/synchosts?id=" + PercentEncode(id)), id, "clients", "10s",
               "Instruksi pengecekan Clients dikirim. Me-refresh daftar Klien dalam 10 detik...");
  auto sent = tasks();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, ordered_json({{"name", "refreshObject"}, {"objectName", "InternetGatewayDevice.LANDevice.1.Hosts"}}));

  sim_.SetDown(true);
  auto down = post("/api/devices/synchosts?id=" + PercentEncode(id));
  EXPECT_TRUE(down.attrs.empty());
  EXPECT_TRUE(down.text.starts_with("❌ Gagal Sync: ")) << down.text;
  sim_.SetDown(false);
  EXPECT_EQ(svc_->Send("POST", "/api/devices/synchosts?id=x").status, 401);
}

TEST_F(DiagRoutes, DownloadSendsTheAskedMebibytesWithoutCredentials) {
  // The size is in MiB and accepted from 1 to 100. Zero, 101, non-numeric, negative or missing all
  // fall back to 10 MiB, so "?size=101" yields 10 << 20 bytes.
  struct Case {
    std::string query;
    std::size_t bytes;
  } cases[] = {{"?size=1", 1u << 20},       {"?size=100", 100u << 20}, {"?size=0", 10u << 20},
               {"?size=101", 10u << 20},    {"?size=abc", 10u << 20},  {"?size=-3", 10u << 20},
               {"", 10u << 20}};
  for (const auto& c : cases) {
    // No credentials are sent: the device fetches this URL itself.
    auto r = svc_->Get("/api/devices/diag/download" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.bytes)) << c.query;
    EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=dummy-speedtest.bin");
    // The body is sent with a fixed Content-Length, never chunked, and every byte is zero.
    EXPECT_FALSE(r.HasHeader("Transfer-Encoding"));
    ASSERT_EQ(r.body.size(), c.bytes) << c.query;
    EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\0'), static_cast<std::ptrdiff_t>(c.bytes));
  }
}

TEST_F(DiagRoutes, DownloadCutOffByTheDeviceFreesTheServer) {
  // The device reads a little and hangs up; the server stops writing and goes on serving.
  for (int i = 0; i < 3; ++i) {
    net::io_context ioc;
    net::ip::tcp::socket sock(ioc);
    // Each round reads only 64 KiB of a 100 MiB body and then closes. Running three rounds and
    // then more downloads shows the abandoned writes do not block later requests.
    sock.connect({net::ip::make_address("127.0.0.1"), svc_->Port()});
    net::write(sock, net::buffer(std::string("GET /api/devices/diag/download?size=100 HTTP/1.1\r\nHost: x\r\n\r\n")));
    std::string got(64 * 1024, '\0');
    net::read(sock, net::buffer(got));
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got.substr(0, 64);
    sock.close();
  }
  // One connection, two downloads: a complete stream of declared length leaves it usable.
  std::string two = testsupport::RawExchange(
      svc_->Port(),
      "GET /api/devices/diag/download?size=1 HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /api/devices/diag/download?size=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The second response starts right after the first's header block plus exactly 1 MiB of body. If
  // the first body were longer or shorter, the status line would not be found there.
  auto second = two.find("\r\n\r\n") + 4 + (1u << 20);
  ASSERT_LT(second, two.size()) << two.substr(0, 300);
  EXPECT_TRUE(two.substr(second).starts_with("HTTP/1.1 200 OK")) << two.substr(second, 100);
  // The second response carries Connection: close, so its body runs to the end of the exchange and
  // must be exactly 1 MiB.
  EXPECT_EQ(two.size() - (two.find("\r\n\r\n", second) + 4), 1u << 20);
  EXPECT_EQ(svc_->Get("/api/devices/diag/download?size=1").body.size(), 1u << 20);
}

TEST_F(DiagRoutes, UploadIsReadAsItArrivesWhateverItsSize) {
  auto ok = [](const testsupport::HttpResult& r) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "OK");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  };
  // Bodies are accepted whether empty, 10000000 bytes, or one byte beyond 64 MiB.
  ok(svc_->Send("POST", "/api/devices/diag/upload"));
  ok(svc_->Send("POST", "/api/devices/diag/upload", std::string(10000000, 'x')));
  // Beyond the limit under which every other route reads its body whole.
  const std::string big((64u << 20) + 1, 'x');
  ok(svc_->Send("POST", "/api/devices/diag/upload", big));
  // Only the headers are sent, without credentials. Getting 413 rather than 401 shows the size
  // limit is applied before authentication on other routes.
  auto refused = testsupport::RawExchange(svc_->Port(), "POST /api/devices/diagping?id=x HTTP/1.1\r\nHost: x\r\n"
                                                         "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused;

  // Chunked bodies, and several uploads on one connection.
  std::string exchange = testsupport::RawExchange(
      svc_->Port(),
      "POST /api/devices/diag/upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n"
      "POST /api/devices/diag/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd"
      "POST /api/devices/diag/upload HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::size_t answers = 0;
  for (auto p = exchange.find("HTTP/1.1 200 OK"); p != std::string::npos; p = exchange.find("HTTP/1.1 200 OK", p + 1))
    ++answers;
  EXPECT_EQ(answers, 3u) << exchange;

  // A device that hangs up half-way: its connection ends and the server goes on.
  auto cut = testsupport::RawExchange(
      svc_->Port(), "POST /api/devices/diag/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n" +
                        std::string(1 << 20, 'x'),
      50);
  EXPECT_EQ(cut, "");
  ok(svc_->Send("POST", "/api/devices/diag/upload", "after"));
}

}  // namespace
