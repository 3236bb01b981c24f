// The request chain over real sockets: router rules, CORS, the request log and authentication.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <ranges>

#include "handlers/jwt.hpp"
#include "logger/logger.hpp"
#include "service_harness.hpp"
#include "simulator.hpp"

namespace {

using testsupport::APIKeyHeader;
using testsupport::HttpResult;

class Pipeline : public ::testing::Test {
 protected:
  // One simulator with the demo devices serves the whole suite. It is created here and deleted in
  // TearDownTestSuite, so sim_ is valid only between the two.
  static void SetUpTestSuite() {
    sim_ = new acssim::Simulator();
    sim_->Start();
    sim_->LoadDemoDevices();
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    // The sink can be called while the test reads logs_, so each line is appended under mu_.
    logger::SetSink([this](std::string_view l) {
      std::lock_guard lock(mu_);
      logs_.emplace_back(l);
    });
    // The service is built after the sink is installed, so its startup lines are captured too.
    svc_ = std::make_unique<testsupport::ServiceHarness>(testsupport::ServiceHarness::Options{sim_->BaseURL()});
  }
  void TearDown() override {
    // The service is reset before the sink is cleared, because the sink captures this and any line
    // logged during shutdown must still find the fixture alive.
    svc_.reset();
    logger::SetSink(nullptr);
  }
  // Returns a copy taken under the lock, so callers can iterate without holding mu_.
  std::vector<std::string> logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }
  // Scans from the newest line for the request-log record and gives an empty string when none has
  // been logged.
  std::string lastRequestLog() {
    for (auto l : logs() | std::views::reverse)
      if (l.find("msg=\"HTTP Request\"") != std::string::npos) return l;
    return "";
  }

  static acssim::Simulator* sim_;
  testsupport::ScopedAuthEnv env_;
  std::unique_ptr<testsupport::ServiceHarness> svc_;
  std::mutex mu_;
  std::vector<std::string> logs_;
};
// Defines the static pointer, which stays null outside the suite's setup and teardown.
acssim::Simulator* Pipeline::sim_ = nullptr;

TEST_F(Pipeline, RouterAnswers) {
  struct Case {
    std::string method, target;
    int status;
    std::string location, allow, body;
  } cases[] = {
      {"GET", "/nope", 404, "", "", "404 page not found\n"},
      {"GET", "/api/devices/reboot", 405, "", "POST", "Method Not Allowed\n"},
      {"POST", "/api/devices", 405, "", "GET, HEAD", "Method Not Allowed\n"},
      {"GET", "/api//devices?q=a&page=2", 301, "/api/devices?q=a&page=2", "", ""},
      {"GET", "/api/./devices/../devices", 301, "/api/devices", "", ""},
      {"GET", "/swagger?x=1", 301, "/swagger/?x=1", "", ""},
  };
  for (const auto& c : cases) {
    auto r = svc_->Send(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.Header("Location"), c.location) << c.target;
    EXPECT_EQ(r.Header("Allow"), c.allow) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST_F(Pipeline, HeadIsServedByGetRoutes) {
  // HEAD goes through the raw Request helper and must give 200 with no body.
  auto r = testsupport::Request(svc_->Port(), "HEAD", "/api/devices", APIKeyHeader());
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(Pipeline, EncodedSlashStaysInsideOneSegment) {
  // %2F decodes to a slash inside the serial segment, so the route matches and reports the serial
  // ABC/123.
  auto r = svc_->Get("/api/devices/ABC%2F123/parameters", APIKeyHeader());
  // No device matches; the point is that the route matched with the decoded value.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(json::parse(r.body)["error"], "Device with serial ABC/123 not found");
}

TEST_F(Pipeline, MalformedRequestGets400) {
  auto raw = testsupport::RawExchange(svc_->Port(), "NOT A REQUEST\r\n\r\n");
  // rfind with position 0 tests that the reply starts with a 400 status line.
  EXPECT_EQ(raw.rfind("HTTP/1.1 400", 0), 0u) << raw;
}

TEST_F(Pipeline, CORSPreflightAndSimpleRequests) {
  // A preflight from an allowed origin gets 204, with the origin, method and headers echoed back,
  // credentials allowed and Origin listed in Vary, and it is logged at INFO.
  auto pre = svc_->Send("OPTIONS", "/api/devices/x/wlan/1/ssid", "",
                        {{"Origin", "http://localhost:3000"},
                         {"Access-Control-Request-Method", "PUT"},
                         {"Access-Control-Request-Headers", "Authorization, Content-Type"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.Header("Access-Control-Allow-Origin"), "http://localhost:3000");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Methods"), "PUT");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_NE(pre.Header("Vary").find("Origin"), std::string::npos);
  EXPECT_NE(lastRequestLog().find("level=INFO"), std::string::npos);
  EXPECT_NE(lastRequestLog().find("status=204"), std::string::npos);

  // A preflight from a foreign origin still gets 204 but carries none of the four CORS headers.
  auto foreign = svc_->Send("OPTIONS", "/api/devices", "",
                            {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(foreign.status, 204);
  for (auto h : {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods", "Access-Control-Allow-Headers",
                 "Access-Control-Allow-Credentials"})
    EXPECT_FALSE(foreign.HasHeader(h)) << h;

  // A request from an allowed origin without credentials is refused with 401, still echoes the
  // origin and is logged at WARN.
  auto simple = svc_->Get("/api/devices", {{"Origin", "http://127.0.0.1:3000"}});
  EXPECT_EQ(simple.status, 401);
  EXPECT_EQ(simple.Header("Access-Control-Allow-Origin"), "http://127.0.0.1:3000");
  EXPECT_EQ(simple.Header("Vary"), "Origin");
  EXPECT_NE(lastRequestLog().find("level=WARN"), std::string::npos);

  auto other = svc_->Get("/api/devices", {{"Origin", "http://evil.example"}});
  EXPECT_FALSE(other.HasHeader("Access-Control-Allow-Origin"));
}

TEST_F(Pipeline, RequestLogRecord) {
  // The request log records the path without its query, then the status and duration, and the
  // client address with its port. No captured line may contain the API key.
  svc_->Get("/api/devices?page=2", APIKeyHeader());
  auto line = lastRequestLog();
  EXPECT_NE(line.find("level=INFO msg=\"HTTP Request\" method=GET path=/api/devices status=200 duration="),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(" ip=127.0.0.1:"), std::string::npos) << line;
  for (auto& l : logs()) EXPECT_EQ(l.find(testsupport::kTestAPIKey), std::string::npos) << l;
}

// --- authentication -------------------------------------------------------------------

std::string pythonToken(const std::string& alg, const std::string& key, const std::string& claimsPy) {
  // Runs python3 with its jwt module to sign a token independently. claimsPy is a Python
  // expression, so time.time() is evaluated when the token is made. stderr is discarded, so a
  // missing interpreter or module yields an empty string.
  std::string cmd = "/usr/bin/python3 -c 'import jwt,time,sys; sys.stdout.write(jwt.encode(" + claimsPy + ", \"" + key +
                    "\", algorithm=\"" + alg + "\"))' 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    // Reads the pipe in chunks until fread returns 0.
    char buf[512];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST_F(Pipeline, LoginIssuesAUsableToken) {
  auto bad = svc_->Send("POST", "/api/auth/login", "not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json::parse(bad.body)["error"], "Invalid request body");

  // A password one character short, one with a character too many, a wrong username and a missing
  // password all get the same 401 message.
  for (auto body : {R"({"username":"admin","password":"s3cret-pas"})", R"({"username":"admin","password":"s3cret-passs"})",
                    R"({"username":"root","password":"s3cret-pass"})", R"({"username":"admin"})"}) {
    auto r = svc_->Send("POST", "/api/auth/login", body);
    EXPECT_EQ(r.status, 401) << body;
    EXPECT_EQ(json::parse(r.body)["error"], "Invalid username or password");
  }

  // An unknown extra field in the login body does not prevent success.
  auto ok = svc_->Send("POST", "/api/auth/login", R"({"username":"admin","password":"s3cret-pass","extra":1})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  // The body must begin with the success key, which fixes its key order.
  EXPECT_EQ(ok.body.substr(0, 16), R"({"success":true,)");
  auto reply = json::parse(ok.body);
  EXPECT_EQ(reply["user"], json({{"role", "admin"}, {"username", "admin"}}));
  std::string token = reply["token"];

  // The token verifies with an independent implementation and expires in 24 hours.
  std::string cmd = "/usr/bin/python3 -c 'import jwt,sys,time; c=jwt.decode(sys.argv[1], \"" +
                    std::string(testsupport::kTestJWTSecret) +
                    "\", algorithms=[\"HS256\"]); h=jwt.get_unverified_header(sys.argv[1]); "
                    "print(h[\"alg\"], h[\"typ\"], c[\"username\"], abs(c[\"exp\"]-time.time()-86400)<60)' " +
                    token;
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  EXPECT_EQ(out, "HS256 JWT admin True\n");

  auto r = svc_->Get("/api/devices", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(r.status, 200);
}

TEST_F(Pipeline, LoginRefusedWithoutPasswordOrSecret) {
  {
    // The service was built before this change, so the test shows that the password is read per
    // request; an empty password in the body still gets 401.
    testsupport::ScopedEnv noPass("ADMIN_PASS", "");
    auto r = svc_->Send("POST", "/api/auth/login", R"({"username":"admin","password":""})");
    EXPECT_EQ(r.status, 401);
  }
  // With JWT_SECRET empty, a correct login gets 500 instead of a token.
  testsupport::ScopedEnv noSecret("JWT_SECRET", "");
  auto r = svc_->Send("POST", "/api/auth/login", R"({"username":"admin","password":"s3cret-pass"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(json::parse(r.body)["error"], "Failed to generate token");
}

TEST_F(Pipeline, RequestChecks) {
  const std::string secret = testsupport::kTestJWTSecret;
  std::string future = "{\"username\":\"admin\",\"exp\":int(time.time())+3600}";
  std::string valid = pythonToken("HS256", secret, future);
  ASSERT_FALSE(valid.empty()) << "python3-jwt is needed";
  std::string hs512 = pythonToken("HS512", secret, future);
  // HS384 and HS512 tokens are accepted as well as HS256.
  std::string hs384 = pythonToken("HS384", secret, "{\"username\":\"admin\"}");  // no exp: never expires
  std::string expired = pythonToken("HS256", secret, "{\"username\":\"admin\",\"exp\":int(time.time())-86401}");
  std::string notYet = pythonToken("HS256", secret, "{\"username\":\"admin\",\"nbf\":int(time.time())+600}");
  std::string forged = pythonToken("HS256", "another-secret", future);
  // An unsigned token: the header names alg none and the signature part is empty.
  std::string none = handlers::Base64URLEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                     handlers::Base64URLEncode(R"({"username":"admin"})") + ".";
  // A claim changed after signing.
  auto dot1 = valid.find('.'), dot2 = valid.rfind('.');
  // Keeps the valid token's header and signature and swaps in a new payload, so the signature no
  // longer matches.
  std::string tampered = valid.substr(0, dot1 + 1) +
                         handlers::Base64URLEncode(R"({"username":"root","exp":9999999999})") + valid.substr(dot2);

  const std::string missing = "Missing Authorization header or X-API-Key";
  const std::string format = "Invalid Authorization header format";
  const std::string invalid = "Invalid or expired token";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string error;  // "" = let through
  } cases[] = {
      {{{"X-API-Key", testsupport::kTestAPIKey}}, ""},
      {{{"X-API-Key", "wrong"}, {"Authorization", "Bearer " + valid}}, ""},
      {{{"X-API-Key", "wrong"}}, missing},
      {{}, missing},
      {{{"Authorization", "bearer " + valid}}, format},
      {{{"Authorization", "Bearer  " + valid}}, format},
      {{{"Authorization", "Bearer"}}, format},
      {{{"authorization", "Bearer " + valid}}, ""},
      {{{"Authorization", "Bearer " + hs512}}, ""},
      {{{"Authorization", "Bearer " + hs384}}, ""},
      {{{"Authorization", "Bearer " + expired}}, invalid},
      {{{"Authorization", "Bearer " + notYet}}, invalid},
      {{{"Authorization", "Bearer " + forged}}, invalid},
      {{{"Authorization", "Bearer " + none}}, invalid},
      {{{"Authorization", "Bearer " + tampered}}, invalid},
      {{{"Authorization", "Bearer not.a.token"}}, invalid},
  };
  // Numbers each case so a failure names it.
  int i = 0;
  for (const auto& c : cases) {
    auto r = svc_->Get("/api/devices", c.headers);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 200) << "case " << i << ": " << r.body;
    } else {
      EXPECT_EQ(r.status, 401) << "case " << i;
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
      EXPECT_EQ(json::parse(r.body)["error"], c.error) << "case " << i;
    }
    ++i;
  }

  // An empty key accepts nothing; a changed secret invalidates issued tokens at once.
  {
    // With STATIC_API_KEY empty, an empty X-API-Key header still gets 401.
    testsupport::ScopedEnv noKey("STATIC_API_KEY", "");
    EXPECT_EQ(svc_->Get("/api/devices", {{"X-API-Key", ""}}).status, 401);
  }
  testsupport::ScopedEnv rotated("JWT_SECRET", "rotated");
  // A token signed before the secret changed is refused at once, with no restart.
  EXPECT_EQ(svc_->Get("/api/devices", {{"Authorization", "Bearer " + valid}}).status, 401);
}

TEST_F(Pipeline, DebugRecordMasksSecrets) {
  // Debug is on only around this one request. The header-dump record must appear, yet no line may
  // contain the key or the token.
  logger::SetDebug(true);
  svc_->Get("/api/devices", {{"X-API-Key", testsupport::kTestAPIKey}, {"Authorization", "Bearer abc.def.ghi"}});
  logger::SetDebug(false);
  bool seen = false;
  for (auto& l : logs()) {
    EXPECT_EQ(l.find(testsupport::kTestAPIKey), std::string::npos) << l;
    EXPECT_EQ(l.find("abc.def.ghi"), std::string::npos) << l;
    if (l.find("msg=\"AuthMiddleware headers\"") != std::string::npos) seen = true;
  }
  EXPECT_TRUE(seen);
}

}  // namespace
