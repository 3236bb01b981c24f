// Device queries against the simulator, and the list route built on them.
#include <gtest/gtest.h>

#include "service_harness.hpp"
#include "simulator.hpp"

namespace {

using testsupport::APIKeyHeader;

// Builds the smallest device document the list route reads: an _id, a read-only ProductClass leaf
// and a SerialNumber leaf equal to the id. _lastInform is set only when given, so leaving it out
// models a device that has never informed.
json makeDevice(const std::string& id, std::optional<std::string> lastInform = std::nullopt) {
  json d = {{"_id", id},
            {"InternetGatewayDevice",
             {{"DeviceInfo",
               {{"ProductClass", {{"_value", "HG8245"}, {"_type", "xsd:string"}, {"_writable", false}}},
                {"SerialNumber", {{"_value", id}, {"_type", "xsd:string"}}}}}}}};
  if (lastInform) d["_lastInform"] = *lastInform;
  return d;
}

// Formats the UTC time `ago` before now as ISO 8601 with the milliseconds fixed at .000 and a
// trailing Z. For example, 90 seconds gives a timestamp that the list route in
// PagingAndRelativeTimes must render as "1 menit yang lalu". The formatted text is 24 characters,
// so 32 bytes is enough.
std::string isoAgo(std::chrono::seconds ago) {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
  return buf;
}

// sim_ and env_ are members, so both exist before SetUp builds the harness against the started
// simulator's BaseURL. svc_ is declared last, so it is destroyed first, before the simulator it
// talks to.
class DeviceList : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.Start();
    svc_ = std::make_unique<testsupport::ServiceHarness>(testsupport::ServiceHarness::Options{sim_.BaseURL()});
  }
  // Walks the recorded requests newest first and parses the "query" parameter of the latest
  // /devices/ request as JSON. It returns json null when there is none, which the is_object
  // assertion then reports.
  json listQuery() {
    auto reqs = sim_.Requests();
    for (auto it = reqs.rbegin(); it != reqs.rend(); ++it)
      if (it->path == "/devices/") return json::parse(it->query.at("query"));
    return nullptr;
  }
  acssim::Simulator sim_;
  testsupport::ScopedAuthEnv env_;
  std::unique_ptr<testsupport::ServiceHarness> svc_;
};

// Each case expects the search text uppercased and every "hwtc" (any case) replaced by "48575443",
// so "xhwtcYhwtc" becomes "X48575443Y48575443". Quotes, backslashes, &, % and regex metacharacters
// must reach the NBI unchanged inside one case-insensitive $regex on _id.
TEST_F(DeviceList, SearchBecomesOneWellFormedFilter) {
  struct Case {
    std::string search, regex;
  } cases[] = {
      {"abc", "ABC"},
      {"hwtc1234", "485754431234"},
      {"xhwtcYhwtc", "X48575443Y48575443"},
      {R"(a"b\c&d%e)", R"(A"B\C&D%E)"},
      {"zx.*(h", "ZX.*(H"},
  };
  for (const auto& c : cases) {
    // The outcome is not checked; only the request the simulator recorded is.
    auto list = testsupport::RunSync<Result<json>>([&]() { return svc_->Client()->GetDevices(c.search, 1); });
    // Bad regular expressions are the NBI's to refuse; the filter text itself must arrive intact.
    auto q = listQuery();
    ASSERT_TRUE(q.is_object()) << c.search;
    EXPECT_EQ(q, json({{"_id", {{"$regex", c.regex}, {"$options", "i"}}}})) << c.search;
  }
  // Only the last case's request is checked here. With the 1 passed to GetDevices the skip is 0
  // and the limit 30, the same page size that gives skip 30 for page 2 in PagingAndRelativeTimes.
  auto reqs = sim_.Requests();
  EXPECT_EQ(reqs.back().query.at("projection"), "_id,InternetGatewayDevice.DeviceInfo.ProductClass,_lastInform");
  EXPECT_EQ(reqs.back().query.at("limit"), "30");
  EXPECT_EQ(reqs.back().query.at("skip"), "0");
}

TEST_F(DeviceList, PagingAndRelativeTimes) {
  // 31 devices, one more than a page of 30, so page 1 is full with hasNext true and page 2 holds
  // just one device.
  for (int i = 0; i < 31; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "00259E-HG8245-48575443%08d", i);
    sim_.AddDevice(makeDevice(id, isoAgo(std::chrono::seconds(90))));
  }
  // This device has no _lastInform; the next has a timestamp that is not in the ISO form isoAgo
  // writes.
  sim_.AddDevice(makeDevice("C0B101-ZXHN%20H199A-ZTEYH86LCN10105"));  // never informed
  sim_.AddDevice(makeDevice("C0B101-ZXHN%20H199A-ZTEBADTIME", "2026-01-10 11:00:00"));

  // A page that is not a number falls back to page 1, so prevPage is 0.
  auto first = svc_->Get("/api/devices?page=abc", APIKeyHeader());
  ASSERT_EQ(first.status, 200) << first.body;
  auto j = json::parse(first.body);
  EXPECT_EQ(j["page"], 1);
  EXPECT_EQ(j["prevPage"], 0);
  EXPECT_EQ(j["nextPage"], 2);
  EXPECT_EQ(j["hasNext"], true);
  EXPECT_EQ(j["query"], "");
  EXPECT_EQ(j["devices"].size(), 30u);

  auto second = json::parse(svc_->Get("/api/devices?page=2", APIKeyHeader()).body);
  EXPECT_EQ(second["prevPage"], 1);
  EXPECT_EQ(second["hasNext"], false);
  EXPECT_EQ(sim_.Requests().back().query.at("skip"), "30");

  // A negative page still answers; only the query echo and the two ids matching "zte" are checked.
  auto zte = json::parse(svc_->Get("/api/devices?q=zte&page=-3", APIKeyHeader()).body);
  EXPECT_EQ(zte["query"], "zte");
  ASSERT_EQ(zte["devices"].size(), 2u);
  for (auto& d : zte["devices"]) {
    // A missing _lastInform renders as "-", and an unparseable one is passed through as it stands.
    if (d["_id"] == "C0B101-ZXHN%20H199A-ZTEYH86LCN10105") EXPECT_EQ(d["_lastInformRelative"], "-");
    else EXPECT_EQ(d["_lastInformRelative"], "2026-01-10 11:00:00");
  }
  // The filter becomes 4857544300000001, which only the device with index 1 contains.
  auto hw = json::parse(svc_->Get("/api/devices?q=hwtc00000001", APIKeyHeader()).body);
  ASSERT_EQ(hw["devices"].size(), 1u);
  EXPECT_EQ(hw["devices"][0]["_lastInformRelative"], "1 menit yang lalu");
  EXPECT_EQ(hw["devices"][0]["InternetGatewayDevice"]["DeviceInfo"]["ProductClass"]["_value"], "HG8245");
  // SerialNumber is not in the projection, so the route's devices never carry it.
  EXPECT_FALSE(hw["devices"][0]["InternetGatewayDevice"]["DeviceInfo"].contains("SerialNumber"));

  // The refresh route answers the same way.
  auto refreshed = json::parse(svc_->Send("POST", "/api/devices/refresh?q=hwtc00000001", "{}", APIKeyHeader()).body);
  EXPECT_EQ(refreshed["devices"], hw["devices"]);
}

TEST_F(DeviceList, NBIFailures) {
  sim_.SetHang(true);
  // The harness's NBI limit is 3 s; the reply is a 500, not a hang.
  auto hung = svc_->Get("/api/devices", APIKeyHeader());
  EXPECT_EQ(hung.status, 500);
  EXPECT_EQ(json::parse(hung.body)["error"].get<std::string>().rfind("Failed to fetch devices: gagal terhubung ke GenieACS: ", 0), 0u)
      << hung.body;
  sim_.SetHang(false);

  sim_.SetDown(true);
  auto down = svc_->Get("/api/devices", APIKeyHeader());
  EXPECT_EQ(down.status, 500);
  EXPECT_NE(down.body.find("gagal terhubung ke GenieACS: "), std::string::npos);
  sim_.SetDown(false);

  testsupport::ServiceHarness wrongBase({sim_.BaseURL() + "/nope"});
  auto status = wrongBase.Get("/api/devices", APIKeyHeader());
  EXPECT_EQ(status.status, 500);
  EXPECT_EQ(json::parse(status.body)["error"], "Failed to fetch devices: status response error: 404");
}

TEST_F(DeviceList, SingleDeviceAndSerialLookup) {
  sim_.AddDevice(makeDevice("00259E-HG8245-48575443AAAA0001"));
  sim_.AddDevice(makeDevice("00259E-HG8245-48575443AAAA0002"));
  auto c = svc_->Client();
  auto doc = testsupport::RunSync<Result<json>>([&]() { return c->GetDevice("00259E-HG8245-48575443AAAA0002"); });
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["_id"], "00259E-HG8245-48575443AAAA0002");
  auto missing = testsupport::RunSync<Result<json>>([&]() { return c->GetDevice("nope-nope"); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "device tidak ditemukan");

  auto first = testsupport::RunSync<Result<std::string>>([&]() { return c->LookupDeviceBySerial("hwtcaaaa000"); });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "00259E-HG8245-48575443AAAA0001");
  auto none = testsupport::RunSync<Result<std::string>>([&]() { return c->LookupDeviceBySerial("FHTT9D29ED60"); });
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "device not found");
}

}  // namespace
