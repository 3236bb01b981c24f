// The OpenAPI document against the code: its paths and methods against the route table,
// its security against what the routes actually demand, and its record schemas against the
// JSON the records write.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "docs/swagger.hpp"
#include "handlers/routes.hpp"
#include "openapi_doc.hpp"
#include "provisioning/wan_request.hpp"
#include "provisioning/wan_response.hpp"
#include "service_harness.hpp"
#include "views/lan_host.hpp"
#include "views/records.hpp"

namespace {

// TEMPORARY — documented routes whose handlers are built on other branches and not yet
// registered here. The lead removes this list once they are merged; the test fails for any
// entry that is already routed, so the list can only shrink.
const std::set<std::string> kNotYetRouted = {
};

// Routes outside the API that the document does not describe: the documentation itself, and
// the probes and metrics that orchestrators and monitoring read.
const std::set<std::string> kNotAPIRoutes = {"GET /swagger/openapi.yaml", "GET /swagger/", "GET /healthz",
                                             "GET /readyz", "GET /metrics"};

// These are the eight operation keys of an OpenAPI path item; other keys under a path are ignored.
const char* const kMethods[] = {"get", "put", "post", "delete", "patch", "head", "options", "trace"};

struct Operation {
  std::string method;  // upper case
  std::string path;
  // This is set only when the operation lists an explicitly empty security array; an operation
  // without its own security key is not open.
  bool open = false;  // declares that it needs no credentials
  std::string key() const { return method + " " + path; }
};

class DocsAgainstCode : public ::testing::Test {
 protected:
  // The document is parsed once per suite into a heap object, which TearDownTestSuite frees.
  static void SetUpTestSuite() { doc_ = new ordered_json(testsupport::ParseOpenAPI(*docs::ReadSwaggerSpec())); }
  static void TearDownTestSuite() { delete doc_; }

  // Produces one Operation per method key present under each path, in document order.
  static std::vector<Operation> operations() {
    std::vector<Operation> ops;
    for (const auto& [path, item] : doc_->at("paths").items()) {
      for (const char* m : kMethods) {
        if (!item.contains(m)) continue;
        std::string upper(m);
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        const auto& op = item.at(m);
        bool open = op.contains("security") && op.at("security").empty();
        ops.push_back({upper, path, open});
      }
    }
    return ops;
  }

  // Returns a schema's property names in document order, so key order can be compared as well as
  // key sets.
  static std::vector<std::string> propertyNames(const std::string& schema) {
    std::vector<std::string> out;
    for (const auto& [k, v] : doc_->at("components").at("schemas").at(schema).at("properties").items()) out.push_back(k);
    return out;
  }

  static ordered_json* doc_;
};
ordered_json* DocsAgainstCode::doc_ = nullptr;

std::vector<std::string> keysOf(const ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

TEST_F(DocsAgainstCode, EveryRouteDocumentedAndNothingElse) {
  // Only the route patterns are needed, so the router is built with a default client and a null
  // second dependency.
  handlers::Deps deps{std::make_shared<acs::Client>(), nullptr};
  auto patterns = handlers::BuildRouter(deps)->Patterns();

  std::map<std::string, std::set<std::string>> documented;  // path -> methods
  for (const auto& op : operations()) documented[op.path].insert(op.method);

  // Route table -> document.
  std::set<std::string> routedPaths;
  // A pattern without a method ("/path") serves every method, recorded here with an empty method.
  std::multimap<std::string, std::string> routed;  // path -> method ("" for every method)
  for (const auto& p : patterns) {
    if (kNotAPIRoutes.contains(p)) continue;
    auto sp = p.find(' ');
    std::string method = sp == std::string::npos ? "" : p.substr(0, sp);
    std::string path = sp == std::string::npos ? p : p.substr(sp + 1);
    routed.emplace(path, method);
    // In the route-to-document direction, a method-less route only needs its path documented under
    // some method; a method route needs that exact method.
    auto it = documented.find(path);
    if (method.empty()) {
      EXPECT_TRUE(it != documented.end() && !it->second.empty()) << "routed for every method, not documented: " << p;
    } else {
      EXPECT_TRUE(it != documented.end() && it->second.contains(method)) << "routed, not documented: " << p;
    }
  }

  // Document -> route table.
  std::set<std::string> awaited;
  for (const auto& [path, methods] : documented) {
    for (const auto& m : methods) {
      std::string key = m + " " + path;
      auto [lo, hi] = routed.equal_range(path);
      // A documented operation counts as served when any route for its path has no method or the
      // same method.
      bool served = std::any_of(lo, hi, [&](const auto& r) { return r.second.empty() || r.second == m; });
      if (kNotYetRouted.contains(key)) {
        EXPECT_FALSE(served) << key << " is routed now: take it out of kNotYetRouted";
        awaited.insert(key);
      } else {
        EXPECT_TRUE(served) << "documented, not routed: " << key;
      }
    }
  }
  // Each entry in kNotYetRouted must also be documented, so stale names are caught.
  for (const auto& k : kNotYetRouted) EXPECT_TRUE(awaited.contains(k)) << "kNotYetRouted names an undocumented route: " << k;
}

TEST_F(DocsAgainstCode, SecurityMatchesWhatTheRoutesDemand) {
  testsupport::ScopedAuthEnv env;
  // Only the credential check is under test, so every probe is sent without any credentials.
  testsupport::ServiceHarness svc({.nbiURL = "http://127.0.0.1:9"});
  const std::map<std::string, std::string> sample = {{"{device_id}", "FHTT-PROBE-1"}, {"{wan_index}", "1"},
                                                     {"{ppp_index}", "1"},           {"{wlan_index}", "1"},
                                                     {"{rule_index}", "1"},          {"{serial}", "PROBE1"}};
  int probed = 0;
  for (const auto& op : operations()) {
    if (kNotYetRouted.contains(op.key())) continue;
    std::string target = op.path;
    for (const auto& [name, value] : sample)
      for (auto at = target.find(name); at != std::string::npos; at = target.find(name)) target.replace(at, name.size(), value);
    ASSERT_EQ(target.find('{'), std::string::npos) << "no sample value for a parameter of " << op.key();
    auto r = svc.Send(op.method, target);  // no credentials at all
    ++probed;
    if (op.open) {
      EXPECT_NE(r.status, 401) << op.key() << " is documented as open";
      // For open routes the router's plain-text 404 and 405 bodies are ruled out as well, since
      // either would mean no handler was reached.
      EXPECT_NE(r.body, "404 page not found\n") << op.key();
      EXPECT_NE(r.body, "Method Not Allowed\n") << op.key();
    } else {
      // Protected routes must fail with the exact JSON error, not merely with status 401.
      EXPECT_EQ(r.status, 401) << op.key() << " is documented as needing credentials";
      EXPECT_EQ(r.body, "{\"error\":\"Missing Authorization header or X-API-Key\"}\n") << op.key();
    }
  }
  EXPECT_GT(probed, 0);
}

TEST_F(DocsAgainstCode, RecordSchemasListTheRecordsKeysInOrder) {
  // Every field is given a value, so the serialized request shows each of its keys.
  provisioning::WANProvisioningRequest req{.DeviceID = "x", .Name = "", .Username = "", .Password = "", .VLANID = 1,
                                           .VLANEnable = true, .NATEnabled = true, .Enable = true, .ServiceList = "",
                                           .ConnectionType = "", .AddressingType = "", .LANInterface = {{"LAN1"}},
                                           .IPMode = "", .Priority = "", .MTU = 1, .SSIDBinding2G = "",
                                           .SSIDBinding5G = "", .WANIPMode = ""};
  std::vector<std::string> reqKeys = keysOf(provisioning::ToJSON(req));
  EXPECT_EQ(propertyNames("WANProvisioningRequest"), reqKeys);
  // The CMS body is the serial followed by the same fields.
  reqKeys.insert(reqKeys.begin(), "serial");
  EXPECT_EQ(propertyNames("CMSProvisionRequest"), reqKeys);

  provisioning::VerifiedParam row{.Path = "p", .Sent = 1, .Actual = "1", .Match = true};
  provisioning::WANProvisioningResponse res{.Success = true, .Message = "m", .Path = "p",
                                            .AppliedParams = json::array({json::array({"p", 1, "xsd:int"})}),
                                            .ConnectionType = "c", .VerifiedParams = {row}, .VerificationStatus = "MATCH"};
  // Each record is converted to ordered_json so its written key order can be compared with the
  // schema's property order.
  EXPECT_EQ(propertyNames("WANProvisioningResponse"), keysOf(ordered_json(res)));
  EXPECT_EQ(propertyNames("VerifiedParam"), keysOf(ordered_json(row)));
  EXPECT_EQ(propertyNames("WANConfig"), keysOf(ordered_json(views::WANConfig{})));
  EXPECT_EQ(propertyNames("WLANProfile"), keysOf(ordered_json(views::WLANProfile{})));
  EXPECT_EQ(propertyNames("ACLRule"), keysOf(ordered_json(views::ACLRule{})));
  EXPECT_EQ(propertyNames("LANHost"), keysOf(ordered_json(views::LANHost{})));
}

}  // namespace
