// The device-wide WAN routes of the web front end: streamed fragments, background work on the
// simulator, the WAN log, the modem drivers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <pqxx/pqxx>

#include "browser.hpp"
#include "drivers/modem_driver.hpp"
#include "handlers/wan_handler.hpp"
#include "repository/postgres_wan_repository.hpp"
#include "service_harness.hpp"
#include "services.hpp"
#include "simulator.hpp"
#include "stream_reader.hpp"
#include "views/parameter_value.hpp"

namespace {

using testsupport::APIKeyHeader;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The prefix ends in a dot, so tests append "slot.WANPPPConnection.n" to it; kRoot.substr(0,
// kRoot.size() - 1) is the WANConnectionDevice object itself, the name the container-level
// addObject and refreshObject tasks use.
const std::string kRoot = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.";
// Two simulated devices that SetUp registers with different maker texts, so their routes reach
// different drivers.
const std::string kHuawei = "00259E-EG8145V5-48575443A0000001";
const std::string kFiberHome = "FHTT-HG6145F-FHTT00000001";

// Keeps every log entry in order. While `gated`, PENDING entries wait until the gate opens,
// which holds the route between its first fragment and the rest; `gatedOutcome` holds the
// background work at its own entry likewise.
class RecordingRepo : public repository::WANRepository {
 public:
  // The counter goes up before the wait, so a test can see that a write has started even though
  // nothing is recorded yet. The wait polls every 5 ms on a timer bound to the coroutine's own
  // executor, so a closed gate suspends the write instead of blocking a thread.
  awaitable<Result<void>> SaveProvisioning(repository::WANProvisioningRecord r, Deadline) override {
    const bool pending = r.Status == "PENDING";
    // PENDING entries count in pendingWrites and every other status in outcomeWrites; the first
    // test reads pendingWrites == 1 with an empty `records` as proof that the route is held at the
    // gate.
    ++(pending ? pendingWrites : outcomeWrites);
    net::steady_timer t(co_await net::this_coro::executor);
    // The gate is chosen by status: PENDING waits on `gated`, any other status on `gatedOutcome`.
    // The atomic is re-read on each pass, so the test thread can open the gate at any time.
    while (pending ? gated.load() : gatedOutcome.load()) {
      t.expires_after(std::chrono::milliseconds(5));
      co_await t.async_wait(net::use_awaitable);
    }
    // The background work and the test thread both touch `records`, so the append happens under
    // `mu`, and only after the gate has opened.
    std::lock_guard lock(mu);
    records.push_back(std::move(r));
    co_return Ok();
  }
  // Returns a copy taken under the lock, so callers can inspect it while later writes go on.
  std::vector<repository::WANProvisioningRecord> all() {
    std::lock_guard lock(mu);
    return records;
  }
  // Waits (bounded) until `n` entries are there.
  std::vector<repository::WANProvisioningRecord> waitFor(std::size_t n) {
    // Gives up after 500 × 10 ms, about 5 s, and returns what is there even if that is fewer than
    // `n`, so callers still assert the size.
    for (int i = 0; i < 500 && all().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return all();
  }
  // Both gates start open, so entries are recorded at once unless a test closes a gate.
  std::atomic<bool> gated{false}, gatedOutcome{false};
  std::atomic<int> pendingWrites{0}, outcomeWrites{0};
  std::mutex mu;
  std::vector<repository::WANProvisioningRecord> records;
};

// A simulator parameter node that is writable and not an object; its type defaults to xsd:string,
// and boolean leaves pass "xsd:boolean".
json leaf(json v, const char* type = "xsd:string") {
  return {{"_value", std::move(v)}, {"_type", type}, {"_writable", true}, {"_object", false}};
}

// Adds the object marker to whatever members are given; with no argument it yields an empty object
// node.
json object(json members = json::object()) {
  members["_object"] = true;
  return members;
}

// A device with the given maker name and WAN connection devices (slot -> node).
json device(const std::string& id, const std::string& maker, json slots) {
  // The slots become the children of WANDevice.1.WANConnectionDevice. `_lastInform` is set so the
  // device counts as having informed; a test that erases it gets the "never informed" failure.
  json wanDevice = object({{"WANConnectionDevice", object(std::move(slots))}});
  return {{"_id", id},
          {"_lastInform", "2026-12-16T10:00:00.000Z"},
          {"InternetGatewayDevice",
           object({{"DeviceInfo", object({{"Manufacturer", leaf(maker)}})}, {"WANDevice", object({{"1", wanDevice}})}})}};
}

// Each slot has both a PPP and an IP connection container; with the empty defaults, the slot holds
// no connections at all.
json slot(json ppp = json::object(), json ip = json::object()) {
  return object({{"WANPPPConnection", object(std::move(ppp))}, {"WANIPConnection", object(std::move(ip))}});
}

// Slot 1 holds the management connection; slot 2 exists and is empty.
json slotsWithOneFree() {
  // Slot 1's PPP connection 1 has a Username and Enable, so it counts as used; the add flows in
  // these tests pick slot 2.
  return {{"1", slot({{"1", object({{"Username", leaf("mgmt")}, {"Enable", leaf(true, "xsd:boolean")}})}})}, {"2", slot()}};
}

// The expected out-of-band fragment. `id` and `text` go in unescaped, so a test checking escaping
// passes the already-escaped id.
std::string statusDiv(const std::string& id, const std::string& text) {
  return "<div id=\"" + id + "\" hx-swap-oob=\"true\">" + text + "</div>";
}

const std::string kFormType = "application/x-www-form-urlencoded";

// Returns only when Receive yields an empty optional, which happens once the channel is closed and
// its buffered messages are used up; called on an open channel, it would keep waiting.
awaitable<std::vector<std::string>> receiveAll(std::shared_ptr<drivers::ProgressChannel> progress) {
  std::vector<std::string> out;
  while (true) {
    auto m = co_await progress->Receive();
    if (!m) co_return out;
    out.push_back(std::move(*m));
  }
}

// Every message a closed channel still holds.
std::vector<std::string> drain(std::shared_ptr<drivers::ProgressChannel> progress) {
  // Callers Close the channel first, so this returns the buffered messages in the order they were
  // sent.
  return testsupport::RunSync<std::vector<std::string>>([progress]() { return receiveAll(progress); });
}

using HandlerOp = awaitable<void> (handlers::WANHandler::*)(web::Request&, web::Response&) const;
// RunSync needs a result value, so this wraps a call through a member-function pointer and always
// yields 0.
awaitable<int> callHandler(const handlers::WANHandler& h, HandlerOp op, web::Request& req, web::Response& res) {
  co_await (h.*op)(req, res);
  co_return 0;
}

class WANDeviceRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulator starts first because the harness options take its BaseURL; both devices get
    // one free slot, slot 2.
    sim_.Start();
    sim_.AddDevice(device(kHuawei, "Huawei Technologies Co., Ltd", slotsWithOneFree()));
    sim_.AddDevice(device(kFiberHome, "FiberHome", slotsWithOneFree()));
    testsupport::ServiceHarness::Options o{sim_.BaseURL()};
    // The harness gets this fixture's repository and Activity, so tests can watch the log entries
    // and count background work.
    o.wanRepo = repo_;
    o.activity = activity_;
    svc_ = std::make_unique<testsupport::ServiceHarness>(o);
  }
  // Every form route needs the API key and the urlencoded content type.
  Headers formHeaders() {
    Headers h = APIKeyHeader();
    h.emplace_back("Content-Type", kFormType);
    return h;
  }
  // Every POST the simulator received is one task body, in arrival order; GET reads are skipped.
  // The list only empties with ClearRequests.
  std::vector<json> tasks() {
    std::vector<json> out;
    for (auto& r : sim_.Requests())
      if (r.method == "POST") out.push_back(json::parse(r.body));
    return out;
  }
  // Rest reads until the response ends, so this returns once the route has sent its last fragment,
  // not when the background work finishes; the 200 check is non-fatal, so the fragments still come
  // back.
  std::vector<std::string> stream(const std::string& target, const std::string& body) {
    testsupport::StreamReader r(svc_->Port(), "POST", target, formHeaders(), body);
    EXPECT_EQ(r.Status(), 200);
    return r.Rest();
  }

  // Members are destroyed in reverse order, so svc_ goes down before the simulator it talks to.
  acssim::Simulator sim_;
  testsupport::ScopedAuthEnv env_;
  // Created at declaration so SetUp can hand it to the harness.
  std::shared_ptr<RecordingRepo> repo_ = std::make_shared<RecordingRepo>();
  std::shared_ptr<Activity> activity_ = std::make_shared<Activity>();
  std::unique_ptr<testsupport::ServiceHarness> svc_;
};

TEST_F(WANDeviceRoutes, ChangeFlushesEachFragmentAndEditsInTheBackground) {
  // Both gates are closed, so the route stops at its PENDING write and the background edit stops
  // at its outcome write.
  repo_->gated = true;
  repo_->gatedOutcome = true;
  testsupport::StreamReader r(svc_->Port(), "POST", "/api/devices/changewan?id=" + kHuawei + "&status_id=wan-st-2",
                              formHeaders(), "wan_index=2&connection_index=x&new_username=alice&new_enable=on");
  ASSERT_EQ(r.Status(), 200);
  EXPECT_EQ(r.Head().Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.Head().Header("Transfer-Encoding"), "chunked");
  // The first fragment arrives while the route still waits on its PENDING entry.
  EXPECT_EQ(r.NextChunk(), statusDiv("wan-st-2", "Menginisiasi request Edit WAN..."));
  // Waits up to about 5 s for the route's PENDING write to reach the gate.
  for (int i = 0; i < 500 && repo_->pendingWrites == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(repo_->pendingWrites, 1);
  EXPECT_TRUE(repo_->all().empty());
  // Opening the first gate lets the route send its last two fragments and finish.
  repo_->gated = false;
  EXPECT_EQ(r.Rest(), (std::vector<std::string>{
                          statusDiv("wan-st-2", "✅ Tugas masuk antrean latar belakang. Cek 'Refresh WAN' sebentar lagi."),
                          "<script></script>"}));

  // The answer is complete while the edit still runs, counted as background work for a stop.
  for (int i = 0; i < 500 && repo_->outcomeWrites == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The response has ended, yet the edit is still held at its outcome write and counts as one
  // piece of background work.
  EXPECT_EQ(activity_->Count(Activity::Background), 1u);
  repo_->gatedOutcome = false;
  auto logs = repo_->waitFor(2);
  // The count only drops after the outcome write returns, so it is polled instead of read once.
  for (int i = 0; i < 500 && activity_->Count(Activity::Background) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(activity_->Count(Activity::Background), 0u);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].DeviceID, kHuawei);
  EXPECT_EQ(logs[0].Action, "EDIT");
  EXPECT_EQ(logs[0].Status, "PENDING");
  EXPECT_EQ(logs[0].WANConnectionIndex, 2);
  EXPECT_EQ(logs[0].PPPConnectionIndex, 1);
  // The PENDING entry has no username; the new username only appears in the outcome entry.
  EXPECT_EQ(logs[0].Username, "");
  EXPECT_EQ(logs[1].Action, "EDIT");
  EXPECT_EQ(logs[1].Status, "MATCH");
  EXPECT_EQ(logs[1].Username, "alice");
  auto sent = tasks();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0]["name"], "setParameterValues");
  // The path comes from wan_index 2 and PPP index 1. Enable is sent before Username, and Enable
  // keeps its JSON boolean.
  EXPECT_EQ(sent[0]["parameterValues"],
            json::parse(R"([[")" + kRoot + R"(2.WANPPPConnection.1.Enable",true,"xsd:boolean"],[")" + kRoot +
                        R"(2.WANPPPConnection.1.Username","alice","xsd:string"]])"));
}

TEST_F(WANDeviceRoutes, ChangeTakesIndicesFromThePathOrRefusesWithoutAny) {
  // Without wan_index, the indices come from the path: "3.WANIPConnection.2." gives WAN 3 and PPP
  // 2. The VLAN write still targets WANPPPConnection.2, so only the numbers are taken from the
  // path.
  auto chunks = stream("/api/devices/changewan?id=" + kHuawei + "&path=" + kRoot + "3.WANIPConnection.2.", "new_vlan=100");
  ASSERT_EQ(chunks.size(), 3u);
  auto logs = repo_->waitFor(2);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].WANConnectionIndex, 3);
  EXPECT_EQ(logs[0].PPPConnectionIndex, 2);
  EXPECT_EQ(logs[1].VLANID, "100");
  EXPECT_EQ(tasks()[0]["parameterValues"][0][0], kRoot + "3.WANPPPConnection.2.X_HW_VLAN");

  sim_.ClearRequests();
  // With no path and no connection index, the route stops after its first fragment and uses the
  // default status id "wan-status".
  auto missing = stream("/api/devices/changewan?id=" + kHuawei, "new_username=x&wan_index=2");
  EXPECT_EQ(missing, (std::vector<std::string>{statusDiv("wan-status", "Menginisiasi request Edit WAN..."),
                                               statusDiv("wan-status", "❌ Error: Missing path/index parameters")}));
  // The pause gives a late log entry or task time to appear before the checks that neither exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(repo_->all().size(), 2u);
  EXPECT_TRUE(tasks().empty());
}

TEST_F(WANDeviceRoutes, HostileStatusIdIsEscaped) {
  // The decoded status_id is `"><script>alert(1)</script>`, with a quote and angle brackets. With
  // no indices, the route ends after two fragments, the first carrying the escaped id.
  auto chunks = stream("/api/devices/changewan?id=" + kHuawei + "&status_id=%22%3E%3Cscript%3Ealert(1)%3C/script%3E", "");
  ASSERT_EQ(chunks.size(), 2u);
  // The quote becomes &#34; and the angle brackets &lt; and &gt;, so the id cannot close the
  // attribute or open a tag.
  EXPECT_EQ(chunks[0], statusDiv("&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;", "Menginisiasi request Edit WAN..."));
}

TEST_F(WANDeviceRoutes, AddV2ChoosesTheDriverByTheMakerText) {
  // new_lan_interface appears twice; the second driver below joins the two values into one
  // X_FH_LanInterface string.
  const std::string form = "new_username=bob&new_password=pw&new_vlan=100&new_lan_interface=SSID1&new_lan_interface=SSID5";
  // Three fragments: the start, the queued notice and the closing hint. The add itself goes on in
  // the background.
  auto chunks = stream("/api/devices/addwan-v2?id=" + kHuawei, form);
  EXPECT_EQ(chunks, (std::vector<std::string>{
                        statusDiv("addwan-status", "Menginisiasi request..."),
                        statusDiv("addwan-status", "✅ Tugas pembuatan WAN masuk antrean latar belakang."),
                        statusDiv("addwan-status",
                                  "Tugas diproses di latar belakang. Silakan klik 'Refresh WAN' dalam beberapa menit.")}));
  // "Huawei Technologies Co., Ltd": the generic add flow, which writes its own entry.
  auto logs = repo_->waitFor(2);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].Status, "PENDING");
  EXPECT_EQ(logs[0].WANConnectionIndex, 0);
  EXPECT_EQ(logs[1].Status, "SUCCESS");
  EXPECT_EQ(logs[1].WANConnectionIndex, 2);
  EXPECT_EQ(logs[1].VLANID, "100");
  auto generic = tasks();
  // The generic flow sends five tasks, the first a refreshObject; the same sequence is traced in
  // wan_flows_test.
  ASSERT_EQ(generic.size(), 5u);
  EXPECT_EQ(generic[0]["name"], "refreshObject");

  // "huawei" in lower case is no Huawei name: the FiberHome driver, which writes no entry.
  sim_.AddDevice(device(kHuawei, "huawei", slotsWithOneFree()));
  sim_.SetStrictTypes(kHuawei, true);  // the string values must still fit their types
  sim_.ClearRequests();
  stream("/api/devices/addwan-v2?id=" + kHuawei, form);
  // That driver sends addObject, setParameterValues and refreshObject; the loop waits up to about
  // 5 s for all three.
  for (int i = 0; i < 500 && tasks().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto fh = tasks();
  ASSERT_EQ(fh.size(), 3u);
  const std::string target = kRoot + "2.WANPPPConnection.1";
  EXPECT_EQ(fh[0], json({{"name", "addObject"}, {"objectName", kRoot + "2.WANPPPConnection"}}));
  // Every value goes out as a string, even Enable "true" under xsd:boolean and VLANID "100" under
  // xsd:unsignedInt, and strict types still accept them.
  EXPECT_EQ(fh[1]["parameterValues"], json::parse(R"([
      [")" + target + R"(.X_FH_IPMode","1","xsd:string"],
      [")" + target + R"(.X_FH_ServiceList","INTERNET","xsd:string"],
      [")" + target + R"(.X_FH_LanInterface","WLAN1,WLAN0","xsd:string"],
      [")" + target + R"(.ConnectionType","PPPoE_Routed","xsd:string"],
      [")" + target + R"(.Enable","true","xsd:boolean"],
      [")" + target + R"(.NATEnabled","true","xsd:boolean"],
      [")" + target + R"(.Username","bob","xsd:string"],
      [")" + target + R"(.Password","pw","xsd:string"],
      [")" + target + R"(.VLANID","100","xsd:unsignedInt"]])"));
  EXPECT_EQ(fh[2], json({{"name", "refreshObject"}, {"objectName", target}}));
  // The simulator's document holds the VLAN after the write, so the set was applied.
  EXPECT_EQ(views::GetParameterValue(sim_.Document(kHuawei), target + ".VLANID"), "100");
  // The pause lets any late entry arrive; the only new entry is the route's own PENDING, since
  // this driver writes none.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  logs = repo_->all();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[2].Status, "PENDING");
}

TEST_F(WANDeviceRoutes, AddV2ReportsAnUnreadableDevice) {
  // The id carries `<b>`, yet the error text does not echo it. No entry is logged, so the device
  // read fails before the route's PENDING write.
  auto chunks = stream("/api/devices/addwan-v2?id=nope-%3Cb%3E", "");
  EXPECT_EQ(chunks, (std::vector<std::string>{statusDiv("addwan-status", "Menginisiasi request..."),
                                              statusDiv("addwan-status", "❌ Error: device tidak ditemukan")}));
  EXPECT_TRUE(repo_->all().empty());
}

TEST_F(WANDeviceRoutes, FiberHomeDriverCreatesASlotWhenNoneIsFreeAndReportsProgress) {
  // Slots 2 and 3 hold connections with Enable only: used for the first search.
  json slots = slotsWithOneFree();
  // A connection holding only Enable still makes its slot count as taken, so slots 1 to 3 are all
  // used.
  slots["2"] = slot({{"1", object({{"Enable", leaf(false, "xsd:boolean")}})}});
  slots["3"] = slot({{"1", object({{"Enable", leaf(false, "xsd:boolean")}})}});
  sim_.AddDevice(device(kFiberHome, "FiberHome", slots));
  // The caller owns the channel and closes it after the driver returns, so the messages can be
  // drained.
  auto progress = std::make_shared<drivers::ProgressChannel>(100);
  provisioning::WANProvisioningRequest req;
  req.Username = "carol";
  auto client = svc_->Client();
  // RunSync drives the driver's coroutine to completion on the test thread; the request sets only
  // a username.
  auto r = testsupport::RunSync<Result<provisioning::WANProvisioningResponse>>([&]() {
    return drivers::GetDriver("FiberHome").ProvisionWAN(DeadlineIn(std::chrono::seconds(30)), *client, kFiberHome, req,
                                                        repo_, progress);
  });
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const std::string target = kRoot + "4.WANPPPConnection.1";
  EXPECT_EQ(r->Message, "FiberHome WAN Provisioned Successfully");
  EXPECT_EQ(r->Path, target);
  // Index 7 is the Password row, the same position it has in the nine-row list of the add-v2 test.
  // The returned copy is masked.
  EXPECT_EQ(r->AppliedParams[7], json::array({target + ".Password", "***MASKED***", "xsd:string"}));
  auto sent = tasks();
  ASSERT_EQ(sent.size(), 4u);
  // With no free slot, the driver first adds a new WANConnectionDevice, which the simulator
  // numbers 4, then a PPP connection inside it.
  EXPECT_EQ(sent[0], json({{"name", "addObject"}, {"objectName", kRoot.substr(0, kRoot.size() - 1)}}));
  EXPECT_EQ(sent[1], json({{"name", "addObject"}, {"objectName", kRoot + "4.WANPPPConnection"}}));
  EXPECT_EQ(views::GetParameterValue(sim_.Document(kFiberHome), target + ".Username"), "carol");

  progress->Close();
  EXPECT_EQ(drain(progress), (std::vector<std::string>{
                          "Starting FiberHome WAN Provisioning...",
                          "Checking for available WAN Connection Device slot...",
                          "No empty WAN slots. Creating a new WANConnectionDevice object...",
                          "Found empty slot at WANConnectionDevice.4. Creating WANPPPConnection object...",
                          "Applying TR-069 Configuration to " + target + "...",
                          "Parameters applied successfully. Syncing WAN Tree...",
                          "Done!",
                      }));
  // The driver writes nothing to the repository it is given; only the routes log entries.
  EXPECT_TRUE(repo_->all().empty());
}

TEST_F(WANDeviceRoutes, DriverFailuresReachTheProgressChannel) {
  json never = device(kHuawei, "Huawei", slotsWithOneFree());
  // Without `_lastInform`, the first case fails at the generic flow's first step.
  never.erase("_lastInform");
  sim_.AddDevice(never);
  // The refusal applies only to kFiberHome, so the second case finds its free slot 2 and then
  // fails at the parameter write.
  sim_.SetRefuseStatus(kFiberHome, 500);
  auto client = svc_->Client();
  struct Case {
    std::string maker, device, error;
    std::vector<std::string> messages;
  };
  // Each case lists the progress messages up to the failing step. An unknown device fails at the
  // initial read, and that case's messages carry no error line; its error text only appears in the
  // returned Result.
  const Case cases[] = {
      {"Huawei", kHuawei, "Step 1: Device never informed or offline",
       {"Starting Huawei WAN Provisioning via Generic Flow...",
        "Error provisioning Huawei WAN: Step 1: Device never informed or offline"}},
      {"FiberHome", kFiberHome, "gagal mengatur parameter PPPoE: SetParameterValues failed with status 500",
       {"Starting FiberHome WAN Provisioning...", "Checking for available WAN Connection Device slot...",
        "Found empty slot at WANConnectionDevice.2. Creating WANPPPConnection object...",
        "Applying TR-069 Configuration to " + kRoot + "2.WANPPPConnection.1...",
        "Error applying parameters: SetParameterValues failed with status 500"}},
      {"FiberHome", "nope-nope", "gagal mendapatkan device awal: device tidak ditemukan",
       {"Starting FiberHome WAN Provisioning...", "Checking for available WAN Connection Device slot..."}},
  };
  for (const auto& c : cases) {
    auto progress = std::make_shared<drivers::ProgressChannel>(100);
    auto r = testsupport::RunSync<Result<provisioning::WANProvisioningResponse>>([&]() {
      return drivers::GetDriver(c.maker).ProvisionWAN(DeadlineIn(std::chrono::seconds(30)), *client, c.device, {},
                                                      repo_, progress);
    });
    // An unexpected success stops the whole test at that case.
    ASSERT_FALSE(r.has_value()) << c.maker;
    EXPECT_EQ(r.error().message, c.error);
    progress->Close();
    EXPECT_EQ(drain(progress), c.messages) << c.maker << " " << c.device;
  }
}

TEST_F(WANDeviceRoutes, FiberHomeAndAPIAddsOnOneDeviceTakeDifferentSlots) {
  // Each simulator reply is delayed by 20 ms, which widens the window in which both adds look for
  // a free slot at once.
  sim_.SetSlow(std::chrono::milliseconds(20));
  std::string apiPath;
  std::thread api([&] {
    auto r = svc_->Send("POST", "/api/devices/" + kFiberHome + "/wan/pppoe", R"({"username":"api"})", APIKeyHeader());
    // A reply without "path" leaves apiPath empty, and the assertion below catches that.
    apiPath = json::parse(r.body).value("path", "");
  });
  // The streamed route ends before its driver finishes, so the driver's write is awaited below.
  stream("/api/devices/addwan-v2?id=" + kFiberHome, "new_username=driver");
  // Joined before apiPath is read, since the thread writes it.
  api.join();
  // Wait for the driver's parameter task to be applied.
  std::string driverPath;
  // The driver's parameter write is recognised by its first row naming X_FH_IPMode; the loop polls
  // for up to about 5 s.
  for (int i = 0; i < 500 && driverPath.empty(); ++i) {
    for (auto& t : sim_.CompletedTasks())
      if (t.value("name", "") == "setParameterValues" && t["parameterValues"][0][0].get<std::string>().find("X_FH_IPMode") != std::string::npos)
        driverPath = t["parameterValues"][0][0].get<std::string>();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(apiPath.empty());
  ASSERT_FALSE(driverPath.empty());
  // Takes the segment between kRoot and the next dot, e.g. kRoot + "2.WANPPPConnection.1" gives
  // "2".
  auto slotOf = [](const std::string& p) { return p.substr(kRoot.size(), p.find('.', kRoot.size()) - kRoot.size()); };
  EXPECT_NE(slotOf(apiPath), slotOf(driverPath)) << apiPath << " / " << driverPath;
}

TEST_F(WANDeviceRoutes, DeleteRemovesTheConnectionAndReloadsTheDetail) {
  // An id with a space, an ampersand and angle brackets, which must be percent-encoded both in the
  // request and in the reload link.
  const std::string odd = "FHTT-HG 6145&F-<x>";
  sim_.AddDevice(device(odd, "FiberHome", slotsWithOneFree()));
  auto r = svc_->Send("DELETE", "/api/devices/deletewan?id=FHTT-HG%206145%26F-%3Cx%3E&path=" + kRoot + "1.WANPPPConnection.1.",
                      "", APIKeyHeader());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  // The reload link re-encodes the id the same way the request did (%20, %26, %3C, %3E), so it
  // fetches the same device.
  EXPECT_NE(r.body.find("hx-get=\"/api/devices/detail?id=FHTT-HG%206145%26F-%3Cx%3E&tab=wan\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("hx-trigger=\"load delay:5s\""), std::string::npos);
  EXPECT_NE(r.body.find("hx-target=\"#drawer-container\""), std::string::npos);
  EXPECT_NE(r.body.find("hx-swap=\"innerHTML\""), std::string::npos);
  EXPECT_NE(r.body.find("Perintah Delete WAN dikirim! Menyelaraskan ulang dengan modem..."), std::string::npos);
  // The trailing dot of the path is dropped for deleteObject, and the refresh targets the parent:
  // kRoot + "1.WANPPPConnection.1" has seven segments, and the refresh drops the last one.
  EXPECT_EQ(tasks(), (std::vector<json>{{{"name", "deleteObject"}, {"objectName", kRoot + "1.WANPPPConnection.1"}},
                                        {{"name", "refreshObject"}, {"objectName", kRoot + "1.WANPPPConnection"}}}));
  // The simulator really removed connection 1.
  EXPECT_FALSE(sim_.Document(odd)["InternetGatewayDevice"]["WANDevice"]["1"]["WANConnectionDevice"]["1"]["WANPPPConnection"].contains("1"));
  EXPECT_TRUE(repo_->all().empty());

  // Fewer than six segments: nothing to refresh.
  sim_.ClearRequests();
  // kRoot + "2" has five segments, so only the deleteObject task is sent.
  EXPECT_EQ(svc_->Send("DELETE", "/api/devices/deletewan?id=" + kHuawei + "&path=" + kRoot + "2", "", APIKeyHeader()).status, 200);
  EXPECT_EQ(tasks().size(), 1u);

  // A refused delete still answers in HTML, with status 500 and the refusal status in its text.
  sim_.SetRefuseStatus(kHuawei, 500);
  auto failed = svc_->Send("DELETE", "/api/devices/deletewan?id=" + kHuawei + "&path=" + kRoot + "1", "", APIKeyHeader());
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(failed.body, "<div>❌ Gagal menghapus: GenieACS menolak DeleteObject (Status 500)</div>");

  // Each query lacks id or path, or has an empty id; all get the same plain-text 400 before any
  // task is sent.
  for (const std::string& q : std::vector<std::string>{"", "?id=" + kHuawei, "?path=x", "?id=&path=x"}) {
    auto bad = svc_->Send("DELETE", "/api/devices/deletewan" + q, "", APIKeyHeader());
    EXPECT_EQ(bad.status, 400) << q;
    EXPECT_EQ(bad.body, "id and path query parameters are required\n");
    EXPECT_EQ(bad.Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(WANDeviceRoutes, RefreshAndListAnswerJSON) {
  auto ok = svc_->Send("POST", "/api/devices/refreshwan?id=" + kHuawei, "", APIKeyHeader());
  EXPECT_EQ(ok.status, 200);
  // The keys come out in alphabetical order, so the body can be compared as text.
  EXPECT_EQ(ok.body, "{\"message\":\"Menyegarkan data WAN dari modem\",\"success\":true}\n");
  // Refresh targets the whole WANConnectionDevice container.
  EXPECT_EQ(tasks(), (std::vector<json>{{{"name", "refreshObject"}, {"objectName", kRoot.substr(0, kRoot.size() - 1)}}}));

  auto list = svc_->Get("/api/devices/wan?id=" + kHuawei, APIKeyHeader());
  ASSERT_EQ(list.status, 200);
  auto detail = json::parse(svc_->Get("/api/devices/detail?id=" + kHuawei, APIKeyHeader()).body);
  auto j = json::parse(list.body);
  EXPECT_EQ(j["success"], true);
  ASSERT_EQ(j["data"].size(), 1u);
  // Slot 2 is empty, so the only connection is slot 1's PPP 1.
  EXPECT_EQ(j["data"][0]["IndexID"], "ppp-1-1");
  // The list route and the detail's _WANList give the same entries.
  EXPECT_EQ(j["data"], detail["data"]["_WANList"]);
  EXPECT_EQ(list.body.find("{\"data\":"), 0u);

  sim_.AddDevice(device("FHTT-EMPTY-1", "FiberHome", json::object()));
  // With no connection devices, "data" is null rather than an empty array.
  EXPECT_EQ(svc_->Get("/api/devices/wan?id=FHTT-EMPTY-1", APIKeyHeader()).body, "{\"data\":null,\"success\":true}\n");

  // Only kHuawei refuses, so the unknown-device case still fails on lookup instead.
  sim_.SetRefuseStatus(kHuawei, 503);
  struct Case {
    std::string method, target;
    int status;
    std::string error;
  } cases[] = {
      {"POST", "/api/devices/refreshwan", 400, "id parameter is required"},
      {"GET", "/api/devices/wan?id=", 400, "id parameter is required"},
      {"POST", "/api/devices/refreshwan?id=" + kHuawei, 500, "Gagal refresh WAN: RefreshObject failed with status 503"},
      {"GET", "/api/devices/wan?id=nope-nope", 500, "device tidak ditemukan"},
  };
  for (const auto& c : cases) {
    auto r = svc_->Send(c.method, c.target, "", APIKeyHeader());
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(json::parse(r.body), json({{"error", c.error}})) << c.target;
  }
}

TEST_F(WANDeviceRoutes, RoutesNeedCredentialsAndAStreamingWriter) {
  const std::pair<const char*, const char*> routes[] = {
      {"POST", "/api/devices/changewan"}, {"POST", "/api/devices/addwan"},  {"POST", "/api/devices/addwan-v2"},
      {"DELETE", "/api/devices/deletewan"}, {"POST", "/api/devices/refreshwan"}, {"GET", "/api/devices/wan"},
  };
  // Sent without headers, so no API key; each route refuses with 401 before it looks at id or
  // path.
  for (const auto& [method, path] : routes) {
    EXPECT_EQ(svc_->Send(method, std::string(path) + "?id=" + kHuawei + "&path=x").status, 401) << path;
  }
  EXPECT_TRUE(tasks().empty());

  // A response that cannot reach a client cannot stream: the plain error, and nothing starts.
  handlers::WANHandler h{svc_->Client(), repo_};
  // Only the two streaming routes are checked; each must refuse with plain text before it logs or
  // sends anything.
  for (auto op : {&handlers::WANHandler::DeviceChangeWAN, &handlers::WANHandler::DeviceAddWANv2}) {
    web::Request req;
    req.method = "POST";
    req.rawQuery = "id=" + kHuawei + "&path=" + kRoot + "1.WANPPPConnection.1";
    web::Response res;
    testsupport::RunSync<int>([&]() { return callHandler(h, op, req, res); });
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "Streaming unsupported!\n");
    EXPECT_EQ(res.GetHeader("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_TRUE(repo_->all().empty());
  EXPECT_TRUE(tasks().empty());
}

TEST_F(WANDeviceRoutes, BackgroundOutcomesLandInThePostgresLog) {
  // Skipped when the database URL variable is unset.
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::TempDatabase db(admin);
  auto pg = repository::NewPostgresWANRepository(db.URL());
  ASSERT_TRUE(pg.has_value()) << pg.error().message;
  testsupport::ServiceHarness::Options o{sim_.BaseURL()};
  o.wanRepo = *pg;
  // A separate harness, wired to PostgreSQL, against the same simulator, so tasks() still sees its
  // requests.
  testsupport::ServiceHarness svc(o);
  pqxx::connection conn(db.URL());
  auto rows = [&]() {
    pqxx::work tx(conn);
    // Keyed by "device wan.ppp action", e.g. kHuawei + " 2.1 CREATE", so the PENDING and outcome
    // rows of one add are told apart by their indices.
    std::map<std::string, std::string> out;  // "device wan.ppp action" -> status
    for (auto row : tx.exec("SELECT device_id, wan_connection_index, ppp_connection_index, action, status "
                            "FROM wan_provisioning_records"))
      out[row[0].as<std::string>() + " " + row[1].as<std::string>() + "." + row[2].as<std::string>() + " " +
          row[3].as<std::string>()] = row[4].as<std::string>();
    return out;
  };
  auto waitRows = [&](std::size_t n) {
    for (int i = 0; i < 500 && rows().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return rows();
  };

  // The plain add answers at once; the flow's own SUCCESS row is apart from the PENDING one.
  auto add = svc.Send("POST", "/api/devices/addwan?id=" + kHuawei, "", APIKeyHeader());
  EXPECT_EQ(add.status, 200);
  EXPECT_EQ(add.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(add.body, "<div>Tugas Add WAN masuk antrean latar belakang. Silakan refresh secara manual nanti.</div>");
  EXPECT_EQ(waitRows(2), (std::map<std::string, std::string>{{kHuawei + " 0.0 CREATE", "PENDING"},
                                                            {kHuawei + " 2.1 CREATE", "SUCCESS"}}));
  // The fifth task list of the generic add is refresh, addObject, addObject, set, refresh, so
  // index 3 is the parameter write.
  auto setTask = tasks()[3];
  EXPECT_EQ(setTask["parameterValues"].size(), 3u);  // Enable, NATEnabled, ConnectionType only

  // A change that fails after its answer: the PENDING row becomes FAILED, cut to the column.
  sim_.SetRefuseStatus(kFiberHome, 500);
  // The refusal makes the edit fail after the route has sent its three fragments, so the failure
  // reaches only the log.
  testsupport::StreamReader r(svc.Port(), "POST", "/api/devices/changewan?id=" + kFiberHome, formHeaders(),
                              "wan_index=3&connection_index=1&new_username=x");
  EXPECT_EQ(r.Rest().size(), 3u);
  const std::string key = kFiberHome + " 3.1 EDIT";
  std::string status;
  // Indexing a fresh copy of the map yields "" for a missing row, which fails the prefix test, so
  // the loop keeps polling.
  for (int i = 0; i < 500 && (status = rows()[key]).rfind("FAILED", 0) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Both expected FAILED texts are exactly 50 characters long.
  EXPECT_EQ(status, "FAILED: EditWAN SetParameterValues failed: SetPara");

  // An add for a device the ACS does not know fails in the background the same way.
  svc.Send("POST", "/api/devices/addwan?id=nope-nope", "", APIKeyHeader());
  for (int i = 0; i < 500 && (status = rows()["nope-nope 0.0 CREATE"]).rfind("FAILED", 0) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(status, "FAILED: Step 1: GetDevice Error - device tidak dit");
}

}  // namespace

namespace {

TEST_F(WANDeviceRoutes, BrowserSwapsTheStatusOutOfBandAndKeepsAHostileIdInert) {
  // Skipped when no browser is available.
  ACSGATE_REQUIRE_BROWSER();
  std::string origin = "http://127.0.0.1:" + std::to_string(svc_->Port());
  // The script gets the server origin, the test API key and the device id.
  auto run = testsupport::RunBrowserScript(
      "wan_status_oob.mjs", {{"origin", origin}, {"apiKey", testsupport::kTestAPIKey}, {"deviceId", kHuawei}});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The form's edit ran in the background against the device.
  auto logs = repo_->waitFor(2);
  // At least two entries, since the script's edit must log both its PENDING entry and its outcome.
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[0].Status, "PENDING");
}

}  // namespace
