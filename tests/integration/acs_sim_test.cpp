// The NBI simulator over real sockets, driven by a small blocking client of its own so that
// these tests do not depend on the gateway's NBI client.
#include <gtest/gtest.h>

#include <regex>

#include "common/asio.hpp"
#include "common/json_text.hpp"
#include "simulator.hpp"

namespace {

using tcp = net::ip::tcp;

struct Reply {
  int status = 0;  // 0: no reply (connection refused, reset or closed)
  std::string reason;
  std::string body;
  std::map<std::string, std::string> headers;
  json JSON() const { return json::parse(body); }
};

// Runs one request on a fresh loopback connection and fills `out` only after a whole response has
// been read. A failed connect, write or read leaves `out.status` at 0, which the tests read as "no
// reply". The single deadline is set before connecting, so it bounds connect, write and read
// together rather than each step on its own.
awaitable<void> Exchange(Reply& out, uint16_t port, http::verb method, std::string target, std::string body,
                         std::chrono::milliseconds timeout) {
  beast::tcp_stream stream(co_await net::this_coro::executor);
  beast::error_code ec;
  // `redirect_error` puts failures into `ec` instead of throwing them out of a coroutine that is
  // spawned detached.
  auto tok = net::redirect_error(net::use_awaitable, ec);
  stream.expires_after(timeout);
  co_await stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), tok);
  if (ec) co_return;
  // 11 selects HTTP/1.1.
  http::request<http::string_body> req(method, target, 11);
  req.set(http::field::host, "127.0.0.1");
  // Content-Type is set only for a non-empty body, so the bodyless connection-request POST in the
  // offline test goes out without it.
  if (!body.empty()) req.set(http::field::content_type, "application/json");
  req.body() = body;
  // Sets Content-Length from the body, which is 0 when the body is empty.
  req.prepare_payload();
  co_await http::async_write(stream, req, tok);
  if (ec) co_return;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  co_await http::async_read(stream, buffer, res, tok);
  if (ec) co_return;
  out.status = res.result_int();
  out.reason = std::string(res.reason());
  out.body = res.body();
  // Header names are kept as the server spelled them, so lookups such as "Content-Type" or "total"
  // are case-sensitive. A repeated header keeps only its last value.
  for (const auto& h : res) out.headers[std::string(h.name_string())] = std::string(h.value());
}

// One request on its own connection; the time-out only guards against a hung test.
Reply Fetch(uint16_t port, http::verb method, const std::string& target, const std::string& body = {},
            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  // A fresh io_context per call: `run()` returns once the single spawned exchange ends, so Fetch
  // blocks and never shares a connection between requests.
  net::io_context ioc;
  Reply out;
  net::co_spawn(ioc, Exchange(out, port, method, target, body, timeout), net::detached);
  ioc.run();
  return out;
}

// Percent-encodes every byte except ASCII letters, digits and `-_.~`, using upper-case hex. For
// '%' (0x25), `c >> 4` is 2 and `c & 15` is 5, giving "%25". So an id that already holds "%20"
// goes on the wire as "%2520", as the request-log test expects.
std::string Encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Each test gets its own simulator with the demo devices loaded and listening, so tasks, faults
// and document edits never leak between tests.
class AcsSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // Devices are loaded before Start, so the first request already sees all of them.
    ids_ = sim_.LoadDemoDevices();
    sim_.Start();
  }

  // `extra` is appended unencoded and must begin with '&', for example "&limit=2&skip=1".
  Reply Query(const json& q, const std::string& extra = {}) {
    return Fetch(sim_.Port(), http::verb::get, "/devices/?query=" + Encode(q.dump()) + extra);
  }
  // The default query string asks for an immediate connection request; passing "" leaves the task
  // queued for the next inform. The id is encoded once, so the simulator decodes it back to the
  // stored form.
  Reply Post(const std::string& id, const json& task, const std::string& qs = "?connection_request") {
    return Fetch(sim_.Port(), http::verb::post, "/devices/" + Encode(id) + "/tasks" + qs, task.dump());
  }
  // Looks a task up by `_id` and returns the listed array, which is empty once the task is done or
  // deleted. Each call is one task poll; in the offline tests the simulator counts these polls
  // toward CompleteAfterPolls.
  json Tasks(const std::string& taskId) {
    Reply r = Fetch(sim_.Port(), http::verb::get, "/tasks/?query=" + Encode(json{{"_id", taskId}}.dump()));
    EXPECT_EQ(r.status, 200);
    return r.JSON();
  }
  // Walks a dot-separated path through nested objects and returns a pointer into `doc`, or nullptr
  // as soon as a segment is missing or the current node is not an object. Numeric segments such as
  // "1" are object keys, not array indices. The `<=` lets the last segment run, after which
  // `start` becomes size + 1. The pointer is valid only while `doc` lives.
  static const json* At(const json& doc, const std::string& path) {
    const json* node = &doc;
    size_t start = 0;
    while (start <= path.size()) {
      size_t dot = path.find('.', start);
      if (dot == std::string::npos) dot = path.size();
      std::string seg = path.substr(start, dot - start);
      if (!node->is_object() || !node->contains(seg)) return nullptr;
      node = &(*node)[seg];
      start = dot + 1;
    }
    return node;
  }
  // The document copy is local, so the leaf is copied out before returning. A missing parameter
  // yields a null json rather than a dangling pointer.
  json Value(const std::string& id, const std::string& path) {
    const json doc = sim_.Document(id);
    const json* leaf = At(doc, path + "._value");
    return leaf ? *leaf : json();
  }

  acssim::Simulator sim_;
  std::vector<std::string> ids_;
  const std::string huawei_ = "00259E-EG8145V5-48575443C1D2E3F4";
  const std::string fiberhome_ = "CCA4AF-HG6145F-FHTT9A3C7E21";
  // This id holds a literal "%20" as part of its stored form, not an encoded space.
  const std::string zte_ = "C0B101-ZXHN%20F670L-ZTEGC8F2A913";
};

// Expects an array of documents that each carry a string `_id`, and keeps their order.
std::vector<std::string> Ids(const json& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d["_id"].get<std::string>());
  return out;
}

TEST_F(AcsSim, DemoDevicesCoverEveryMakerWithGenieACSIds) {
  ASSERT_EQ(ids_.size(), 6u);
  // Two or three parts separated by dashes; the parts may hold '%' escapes but no bare dash.
  std::regex idShape(R"(^[A-Za-z0-9_%]+-([A-Za-z0-9_%]+-)?[A-Za-z0-9_%]+$)");
  std::map<std::string, int> makers;
  for (const auto& id : ids_) {
    EXPECT_TRUE(std::regex_match(id, idShape)) << id;
    json doc = sim_.Document(id);
    makers[doc["_deviceId"]["_Manufacturer"].get<std::string>()]++;
    EXPECT_TRUE(At(doc, "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.SSID._value")) << id;
    EXPECT_TRUE(At(doc, "InternetGatewayDevice.IPPingDiagnostics.DiagnosticsState._value")) << id;
    EXPECT_TRUE(At(doc, "InternetGatewayDevice.LANDevice.1.Hosts.Host._object")) << id;
  }
  EXPECT_EQ(makers["FiberHome"], 2);
  EXPECT_EQ(makers["Huawei Technologies Co., Ltd"], 2);
  EXPECT_EQ(makers["ZTE"], 2);
  EXPECT_EQ(Value(huawei_, "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.X_HW_VLAN"), 100);
  EXPECT_EQ(Value(zte_, "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.VLANID"), 100);
  EXPECT_EQ(Value(fiberhome_, "InternetGatewayDevice.X_FH_ACL.Rule.2.Protocol"), "ICMP");
  // A dash inside the middle part becomes %2D, so the part boundaries stay the only bare dashes.
  EXPECT_EQ(acssim::DeviceId("9075BC", "G-1425G-A", "ALCL1"), "9075BC-G%2D1425G%2DA-ALCL1");
}

TEST_F(AcsSim, DeviceQueryFiltersOnId) {
  struct Case {
    json query;
    std::vector<std::string> ids;
  };
  std::vector<std::string> sorted = ids_;
  std::sort(sorted.begin(), sorted.end());  // the simulator lists devices by id
  // Each query is paired with the expected ids in listing order; the "total" header must equal the
  // match count. `$options: "i"` makes `$regex` case-insensitive.
  const std::vector<Case> cases = {
      {json::object(), sorted},
      {{{"_id", zte_}}, {zte_}},
      {{{"_id", "C0B101-ZXHN F670L-ZTEGC8F2A913"}}, {}},  // the stored id keeps its %20
      {{{"_id", {{"$regex", "zte"}, {"$options", "i"}}}}, {"34E0CF-ZXHN%20F660-ZTEGD0E4B765", zte_}},
      {{{"_id", {{"$regex", "zte"}}}}, {}},  // case-sensitive without the option
      {{{"_id", {{"$regex", "^00259e"}, {"$options", "i"}}}}, {huawei_}},
      {{{"_id", {{"$regex", "HWTC"}, {"$options", "i"}}}}, {"E0247F-HG8245H5-HWTC7A81B2C9"}},
  };
  for (const auto& c : cases) {
    Reply r = Query(c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.headers["Content-Type"], "application/json");
    EXPECT_EQ(r.headers["total"], std::to_string(c.ids.size())) << c.query;
    EXPECT_EQ(Ids(r.JSON()), c.ids) << c.query;
  }
  // Even an empty result has this exact text, not "[]".
  EXPECT_EQ(Query({{"_id", "none"}}).body, "[\n\n]");
}

TEST_F(AcsSim, DeviceQueryPagesAfterCountingAndProjects) {
  std::vector<std::string> sorted = ids_;
  std::sort(sorted.begin(), sorted.end());
  Reply page = Query(json::object(), "&limit=2&skip=1");
  // "total" counts every match before skip and limit are applied.
  EXPECT_EQ(page.headers["total"], "6");
  EXPECT_EQ(Ids(page.JSON()), (std::vector<std::string>{sorted[1], sorted[2]}));
  // limit=0 means no limit: skipping 5 of the 6 devices leaves only the last one.
  EXPECT_EQ(Ids(Query(json::object(), "&limit=0&skip=5").JSON()), std::vector<std::string>{sorted[5]});

  // The projection list tolerates a space after a comma and ignores a path that does not exist. A
  // path ending in "._value" keeps only that member of the leaf, while `_id` is always returned.
  Reply r = Query({{"_id", huawei_}},
                  "&projection=" + Encode("InternetGatewayDevice.DeviceInfo.ProductClass, _lastInform,"
                                          "InternetGatewayDevice.DeviceInfo.Missing,"
                                          "InternetGatewayDevice.DeviceInfo.SoftwareVersion._value"));
  ASSERT_EQ(r.status, 200);
  json doc = r.JSON().at(0);
  json full = sim_.Document(huawei_);
  json expected = {{"_id", huawei_},
                   {"_lastInform", full["_lastInform"]},
                   {"InternetGatewayDevice",
                    {{"DeviceInfo",
                      {{"ProductClass", full["InternetGatewayDevice"]["DeviceInfo"]["ProductClass"]},
                       {"SoftwareVersion", {{"_value", "V5R020C10S115"}}}}}}}};
  EXPECT_EQ(doc, expected);
  // A projection on the parameter itself keeps the whole leaf, `_value` included.
  EXPECT_EQ(doc["InternetGatewayDevice"]["DeviceInfo"]["ProductClass"]["_value"], "EG8145V5");

  // A parent that exists keeps an empty object when the projected child is missing.
  json missing = Query({{"_id", huawei_}}, "&projection=InternetGatewayDevice.X_FH_ACL.Enable").JSON().at(0);
  EXPECT_EQ(missing, (json{{"_id", huawei_}, {"InternetGatewayDevice", json::object()}}));
}

// Malformed JSON gets a 400 with a SyntaxError text, an unknown operator or an invalid regex gets
// no reply at all (status 0), GET on a single device path gets 405, and an unknown collection gets
// 404.
TEST_F(AcsSim, BadQueriesAnswerLikeTheRealServer) {
  Reply bad = Fetch(sim_.Port(), http::verb::get, "/devices/?query=" + Encode("{bad"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body.starts_with("SyntaxError: ")) << bad.body;
  // Valid JSON the database rejects: the real server drops the request without a reply.
  EXPECT_EQ(Query({{"_id", {{"$foo", 1}}}}).status, 0);
  EXPECT_EQ(Query({{"_id", {{"$regex", "("}}}}).status, 0);
  EXPECT_EQ(Fetch(sim_.Port(), http::verb::get, "/devices/" + Encode(huawei_)).status, 405);
  EXPECT_EQ(Fetch(sim_.Port(), http::verb::get, "/nothing/").status, 404);
}

TEST_F(AcsSim, OnlineTaskIsAppliedAndGone) {
  const std::string base = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.";
  json task = {{"name", "setParameterValues"},
               {"parameterValues",
                {{base + "X_HW_VLAN", "300", "xsd:unsignedInt"},
                 {base + "NATEnabled", "false", "xsd:boolean"},
                 {base + "Password", "s3cret", "xsd:string"},
                 {base + "X_HW_LANBINDING", "LAN1,SSID5", "xsd:string"},
                 {base + "Name", 42}}}};
  ASSERT_EQ(Query({{"_id", huawei_}}).status, 200);  // the served text of the old document exists now
  Reply r = Post(huawei_, task);
  ASSERT_EQ(r.status, 200) << r.body;
  json echoed = r.JSON();
  EXPECT_TRUE(std::regex_match(echoed["_id"].get<std::string>(), std::regex("^[0-9a-f]{24}$")));
  EXPECT_EQ(echoed["device"], huawei_);
  EXPECT_EQ(echoed["name"], "setParameterValues");
  EXPECT_TRUE(echoed.contains("timestamp"));
  // The echoed task lists the posted fields before the ones the server adds.
  EXPECT_EQ(r.body.find("{\"name\""), 0u) << "the posted fields come first";
  // A task done through a connection request is no longer listed.
  EXPECT_EQ(Tasks(echoed["_id"]), json::array());

  EXPECT_EQ(Value(huawei_, base + "X_HW_VLAN"), 300);
  EXPECT_EQ(Value(huawei_, base + "NATEnabled"), false);
  EXPECT_EQ(Value(huawei_, base + "Password"), "s3cret");
  EXPECT_EQ(Value(huawei_, base + "X_HW_LANBINDING"), "LAN1,SSID5");  // created
  EXPECT_EQ(Value(huawei_, base + "Name"), "42");                    // the stored type wins
  EXPECT_EQ(Query({{"_id", huawei_}}).JSON().at(0), sim_.Document(huawei_));
  json leaf = *At(sim_.Document(huawei_), base + "X_HW_LANBINDING");
  EXPECT_EQ(leaf["_type"], "xsd:string");
  EXPECT_EQ(leaf["_writable"], true);
  EXPECT_EQ(leaf["_object"], false);

  // From here on, passwords written to this device read back as empty, while other parameters in
  // the same task still apply normally.
  sim_.SetPasswordsReadBackEmpty(huawei_, true);
  ASSERT_EQ(Post(huawei_, {{"name", "setParameterValues"},
                           {"parameterValues",
                            {{base + "Password", "other", "xsd:string"}, {base + "Username", "u2", "xsd:string"}}}})
                .status,
            200);
  EXPECT_EQ(Value(huawei_, base + "Password"), "");
  EXPECT_EQ(Value(huawei_, base + "Username"), "u2");

  // Without a connection request the task waits for the next inform.
  Reply queued = Post(huawei_, {{"name", "reboot"}}, "");
  EXPECT_EQ(queued.status, 202);
  EXPECT_EQ(queued.reason, "Accepted");
  // The queued task is listed by id, and the device filter finds only it, because the earlier
  // tasks were already removed.
  EXPECT_EQ(Tasks(queued.JSON()["_id"]).size(), 1u);
  Reply byDevice = Fetch(sim_.Port(), http::verb::get, "/tasks/?query=" + Encode(json{{"device", huawei_}}.dump()));
  EXPECT_EQ(byDevice.JSON().size(), 1u);
  EXPECT_EQ(byDevice.headers["total"], "1");
}

TEST_F(AcsSim, OfflineTaskStaysPendingUntilCompleted) {
  sim_.SetMode(zte_, acssim::Mode::Offline);
  // With N = 2, the first two polls still list the task and the third finds it gone with the value
  // applied. In general the task is listed by N polls and vanishes on poll N + 1.
  sim_.CompleteAfterPolls(zte_, 2);
  const std::string path = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.SSID";
  Reply r = Post(zte_, {{"name", "setParameterValues"}, {"parameterValues", {{path, "NewName", "xsd:string"}}}});
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.reason, "Device is offline");
  std::string id = r.JSON()["_id"];
  // Offline: the value is unchanged until the task completes.
  EXPECT_EQ(Value(zte_, path), "ZTE-2A913");
  EXPECT_EQ(Tasks(id).size(), 1u);
  EXPECT_EQ(Tasks(id).size(), 1u);
  EXPECT_EQ(Tasks(id), json::array());
  EXPECT_EQ(Value(zte_, path), "NewName");

  sim_.SetOfflineReason(zte_, "Task queued but not processed");
  // With 0 polls, the very first poll already finds the task done, though it is pending until that
  // poll.
  sim_.CompleteAfterPolls(zte_, 0);
  Reply second = Post(zte_, {{"name", "refreshObject"}, {"objectName", path}});
  EXPECT_EQ(second.reason, "Task queued but not processed");
  EXPECT_EQ(sim_.PendingTasks().size(), 1u);
  EXPECT_EQ(Tasks(second.JSON()["_id"]), json::array());

  // A connection request alone is answered 504 with the reason.
  Reply cr = Fetch(sim_.Port(), http::verb::post, "/devices/" + Encode(zte_) + "/tasks?connection_request");
  EXPECT_EQ(cr.status, 504);
  EXPECT_EQ(cr.body, "Task queued but not processed");
}

TEST_F(AcsSim, LegacyFaultIsAMemberOfTheTask) {
  // Legacy faults stay on the task document as a `fault` member, with both the code/message pair
  // and the faultCode/faultString pair.
  sim_.SetMode(fiberhome_, acssim::Mode::FaultLegacy);
  sim_.CompleteAfterPolls(fiberhome_, 0);  // faulted tasks never complete on their own
  Reply r = Post(fiberhome_, {{"name", "addObject"}, {"objectName", "InternetGatewayDevice.X_FH_ACL.Rule"}});
  EXPECT_EQ(r.status, 202);
  json listed = Tasks(r.JSON()["_id"]);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["fault"], (json{{"code", "cwmp.9002"},
                                      {"message", "Internal error"},
                                      {"faultCode", 9002},
                                      {"faultString", "Internal error"},
                                      {"detail", {{"Fault", {{"FaultCode", 9002}, {"FaultString", "Internal error"}}}}}}));

  acssim::FaultSpec bare;
  bare.faultCode = 9005;
  bare.faultString = "Invalid parameter name";
  // Without detail the `detail` member is left out entirely.
  bare.withDetail = false;
  sim_.SetFault(fiberhome_, bare);
  json fault = Tasks(Post(fiberhome_, {{"name", "reboot"}}).JSON()["_id"]).at(0)["fault"];
  EXPECT_EQ(fault["faultCode"], 9005);
  EXPECT_FALSE(fault.contains("detail"));
  // The faulted addObject created no new rule instance.
  EXPECT_FALSE(At(sim_.Document(fiberhome_), "InternetGatewayDevice.X_FH_ACL.Rule.3"));
}

TEST_F(AcsSim, CurrentFaultLivesInTheFaultCollection) {
  // In this mode the task is listed without a fault, and the fault is kept separately under the id
  // `<device>:task_<taskId>`. The detail codes are strings here, unlike the numbers in the legacy
  // shape.
  sim_.SetMode(huawei_, acssim::Mode::FaultCurrent);
  acssim::FaultSpec faultSpec;
  faultSpec.faultCode = 9007;
  faultSpec.faultString = "Invalid parameter value";
  sim_.SetFault(huawei_, faultSpec);
  const std::string p = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.X_HW_VLAN";
  Reply r = Post(huawei_, {{"name", "setParameterValues"}, {"parameterValues", {{p, 5000, "xsd:unsignedInt"}}}});
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.reason, "Task faulted");
  std::string taskId = r.JSON()["_id"];
  json listed = Tasks(taskId);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].contains("fault"));
  // The faulted set left the stored value unchanged.
  EXPECT_EQ(Value(huawei_, p), 100);

  std::string faultId = huawei_ + ":task_" + taskId;
  Reply f = Fetch(sim_.Port(), http::verb::get, "/faults/?query=" + Encode(json{{"_id", faultId}}.dump()));
  ASSERT_EQ(f.status, 200);
  json fault = f.JSON().at(0);
  EXPECT_EQ(fault["device"], huawei_);
  EXPECT_EQ(fault["channel"], "task_" + taskId);
  EXPECT_EQ(fault["code"], "cwmp.9007");
  EXPECT_EQ(fault["message"], "Invalid parameter value");
  EXPECT_EQ(fault["retries"], 0);
  EXPECT_EQ(fault["detail"]["faultCode"], "9007");
  EXPECT_EQ(fault["detail"]["setParameterValuesFault"],
            (json{{{"parameterName", p}, {"faultCode", "9007"}, {"faultString", "Invalid parameter value"}}}));

  // Deleting the task removes its fault as well.
  EXPECT_EQ(Fetch(sim_.Port(), http::verb::delete_, "/tasks/" + taskId).status, 200);
  EXPECT_TRUE(sim_.Faults().empty());
  EXPECT_EQ(Tasks(taskId), json::array());
}

TEST_F(AcsSim, RefusalsAndUnknownDevices) {
  // A refusal answers the task POST with the given status and a non-empty default body, or with
  // the given body; nothing is queued.
  sim_.SetRefuseStatus(zte_, 500);
  Reply refused = Post(zte_, {{"name", "reboot"}});
  EXPECT_EQ(refused.status, 500);
  EXPECT_FALSE(refused.body.empty());
  sim_.SetRefuseStatus(zte_, 404, "gone");
  EXPECT_EQ(Post(zte_, {{"name", "reboot"}}).body, "gone");
  EXPECT_TRUE(sim_.PendingTasks().empty());

  Reply unknown = Post("00259E-NOPE-1", {{"name", "reboot"}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "No such device");
  // A body that is not JSON gets 400.
  EXPECT_EQ(Fetch(sim_.Port(), http::verb::post, "/devices/" + Encode(huawei_) + "/tasks?connection_request", "{x")
                .status,
            400);
  // An invalid task crashes the real worker: no reply at all.
  EXPECT_EQ(Post(huawei_, {{"name", "setParameterValues"}}).status, 0);
  EXPECT_EQ(Post(huawei_, {{"name", "dance"}}).status, 0);
}

TEST_F(AcsSim, ObjectInstancesFollowTheHighestNumber) {
  const std::string table = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice";
  // Returns the instance number recorded on the just-completed task, or 0 when none was recorded.
  auto add = [&](const std::string& id, const std::string& object) {
    Reply r = Post(id, {{"name", "addObject"}, {"objectName", object}});
    EXPECT_EQ(r.status, 200);
    return sim_.CompletedTasks().back().value("instance", 0);
  };
  // The new instance follows the highest existing one, not the first gap: with 1, 2 and 4 present
  // the next is 5.
  EXPECT_EQ(add(huawei_, table), 5);  // instances 1, 2 and 4 exist
  json inst = *At(sim_.Document(huawei_), table + ".5");
  EXPECT_EQ(inst["_object"], true);
  EXPECT_TRUE(inst.contains("WANPPPConnection")) << "a new connection device carries its empty tables";
  // The new instance's empty sub-table starts numbering at 1.
  EXPECT_EQ(add(huawei_, table + ".5.WANPPPConnection."), 1);
  EXPECT_EQ(add(huawei_, table), 6);

  EXPECT_EQ(Post(huawei_, {{"name", "deleteObject"}, {"objectName", table + ".6."}}).status, 200);
  EXPECT_FALSE(At(sim_.Document(huawei_), table + ".6"));
  // After 6 is deleted, the highest left is 5, so 6 is reused.
  EXPECT_EQ(add(huawei_, table), 6);
  // The existing rules end at 2, so the new one is 3.
  EXPECT_EQ(add(fiberhome_, "InternetGatewayDevice.X_FH_ACL.Rule"), 3);
  // A table the device lacks: the CPE refuses, the ACS swallows it, nothing changes.
  EXPECT_EQ(add(huawei_, "InternetGatewayDevice.X_FH_ACL.Rule"), 0);
  EXPECT_FALSE(At(sim_.Document(huawei_), "InternetGatewayDevice.X_FH_ACL"));
}

TEST_F(AcsSim, RefreshAndRebootTouchTheDocument) {
  // Setting the last inform to the epoch makes any later inform compare greater.
  sim_.SetLastInform(zte_, std::chrono::system_clock::time_point{});
  json before = sim_.Document(zte_);
  ASSERT_EQ(before["_lastInform"], "1970-01-01T00:00:00.000Z");
  ASSERT_EQ(Post(zte_, {{"name", "refreshObject"}, {"objectName", "InternetGatewayDevice.LANDevice.1.Hosts"}}).status, 200);
  json after = sim_.Document(zte_);
  const std::string host = "InternetGatewayDevice.LANDevice.1.Hosts.Host.1.HostName";
  EXPECT_EQ((*At(after, host))["_value"], (*At(before, host))["_value"]);
  // Timestamps are compared as strings; the fixed-width ISO form orders the same way as time.
  EXPECT_GT((*At(after, host))["_timestamp"].get<std::string>(), (*At(before, host))["_timestamp"].get<std::string>());
  EXPECT_GT(after["_lastInform"].get<std::string>(), "1970");

  ASSERT_EQ(Post(zte_, {{"name", "reboot"}}).status, 200);
  json rebooted = sim_.Document(zte_);
  // A reboot stamps the last boot and the last inform with the same time.
  EXPECT_EQ(rebooted["_lastBoot"], rebooted["_lastInform"]);
  EXPECT_EQ(rebooted["Reboot"]["_type"], "xsd:dateTime");
}

TEST_F(AcsSim, RequestLogRecordsWhatWasSent) {
  sim_.ClearRequests();
  Post(zte_, {{"name", "reboot"}}, "?connection_request=true");
  auto log = sim_.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  // The logged target is the raw request line (id encoded twice), while `path` is decoded once
  // back to the stored id.
  EXPECT_EQ(log[0].target, "/devices/C0B101-ZXHN%2520F670L-ZTEGC8F2A913/tasks?connection_request=true");
  EXPECT_EQ(log[0].path, "/devices/C0B101-ZXHN%20F670L-ZTEGC8F2A913/tasks");
  EXPECT_EQ(log[0].query.at("connection_request"), "true");
  // Logged header names are lower-case, unlike the names in Reply.
  EXPECT_EQ(log[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(json::parse(log[0].body), (json{{"name", "reboot"}}));
}

TEST_F(AcsSim, DownHangAndSlow) {
  const uint16_t port = sim_.Port();
  // While down, connections fail, so there is no reply; bringing it back up keeps the same port.
  sim_.SetDown(true);
  EXPECT_EQ(Query(json::object()).status, 0);
  sim_.SetDown(false);
  EXPECT_EQ(sim_.Port(), port);
  EXPECT_EQ(Query(json::object()).status, 200);

  sim_.SetHang(true);
  // Hang accepts the request but never answers, so a short time-out ends the exchange with status
  // 0.
  EXPECT_EQ(Fetch(port, http::verb::get, "/devices/", {}, std::chrono::milliseconds(300)).status, 0);
  sim_.SetHang(false);

  // A slow reply is delayed but still complete.
  sim_.SetSlow(std::chrono::milliseconds(20));
  EXPECT_EQ(Query(json::object()).status, 200);
}

TEST_F(AcsSim, LoadsLargeFixtureDocuments) {
  // The document file supplies its own id, which LoadDocumentFile returns.
  std::string id = sim_.LoadDocumentFile(std::string(ACSGATE_DEVICE_FIXTURES_DIR) + "/huawei-eg8145v5.json");
  EXPECT_EQ(id, "00259E-EG8145V5-48575443E38063E6");
  Reply r = Query({{"_id", id}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.JSON().at(0), sim_.Document(id));
}

}  // namespace
