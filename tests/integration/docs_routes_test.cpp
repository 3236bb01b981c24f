// The documentation under /swagger/ over real sockets: the document with its server URL
// rewritten for whoever asked, the viewer's files, redirects and 404s, all without credentials.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "service_harness.hpp"

namespace {

// Reads a file from the source tree in binary mode so its bytes compare exactly with a reply body;
// a file that cannot be opened yields an empty string rather than an error.
std::string readSource(const std::string& rel) {
  std::ifstream in(std::string(ACSGATE_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The source document with its one development server URL replaced, done independently of
// the service's own code.
std::string expectedDocument(const std::string& serverURL) {
  std::string document = readSource("src/docs/swagger/openapi.yaml");
  // The source document must contain this URL, because find would return npos otherwise and
  // replace would throw std::out_of_range; only its first occurrence is replaced.
  auto at = document.find("http://localhost:8080");
  return document.replace(at, std::string("http://localhost:8080").size(), serverURL);
}

class DocsRoutes : public ::testing::Test {
 protected:
  testsupport::ScopedAuthEnv env_;  // credentials exist, but none are sent below
  // The NBI address is loopback port 9, so no simulator is started for these routes.
  testsupport::ServiceHarness svc_{{.nbiURL = "http://127.0.0.1:9"}};
};

TEST_F(DocsRoutes, DocumentNamesTheServerTheReaderReached) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Each case pairs request headers with the server URL the document must carry. X-Forwarded-Host
  // replaces Host only when it is non-empty, and the scheme becomes https only for the exact
  // lowercase value. A forwarded host's quote, space, hash and tab come back percent-encoded as
  // %22, %20, %23 and %09.
  struct Case {
    const char* what;
    Headers headers;
    std::string url;
  } cases[] = {
      {"plain request", {{"Host", "gateway.example:8080"}}, "http://gateway.example:8080"},
      {"behind a TLS proxy",
       {{"Host", "10.0.0.5:8080"}, {"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "acs.example.net"}},
       "https://acs.example.net"},
      {"scheme in capitals is not https", {{"Host", "h:1"}, {"X-Forwarded-Proto", "HTTPS"}}, "http://h:1"},
      {"proxy scheme without a host", {{"Host", "h:1"}, {"X-Forwarded-Proto", "https"}}, "https://h:1"},
      {"empty forwarded host", {{"Host", "h:1"}, {"X-Forwarded-Host", ""}}, "http://h:1"},
      {"forged forwarded host", {{"Host", "h:1"}, {"X-Forwarded-Host", "x\" # y\tz"}}, "http://x%22%20%23%20y%09z"},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      // HEAD must agree with GET on status and Content-Type; only the GET body is compared.
      auto r = svc_.Send(method, "/swagger/openapi.yaml", "", c.headers);
      EXPECT_EQ(r.status, 200) << c.what;
      EXPECT_EQ(r.Header("Content-Type"), "application/x-yaml") << c.what;
      // Using EXPECT_TRUE with == reports a mismatch without printing both full documents.
      if (std::string(method) == "GET") EXPECT_TRUE(r.body == expectedDocument(c.url)) << c.what;
    }
  }
  // The static route never hands out the unrewritten copy, however the name is spelled.
  auto viaFolder = svc_.Get("/swagger/openapi%2Eyaml", {{"Host", "h:2"}});
  EXPECT_EQ(viaFolder.status, 200);
  EXPECT_TRUE(viaFolder.body == expectedDocument("http://h:2"));
}

TEST_F(DocsRoutes, ViewerFilesRedirectsAndMisses) {
  auto page = svc_.Get("/swagger/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  // The viewer page is served byte for byte from the source tree, unlike the YAML document.
  EXPECT_TRUE(page.body == readSource("src/docs/swagger/index.html"));

  struct File {
    std::string name, type;
  } files[] = {{"swagger-ui-bundle.js", "text/javascript; charset=utf-8"},
               {"swagger-ui-standalone-preset.js", "text/javascript; charset=utf-8"},
               {"swagger-ui.css", "text/css; charset=utf-8"},
               {"favicon-32x32.png", "image/png"}};
  // Each viewer asset must match its copy in the installed swagger-ui-dist package byte for byte
  // and carry its own Content-Type.
  for (const auto& f : files) {
    auto r = svc_.Get("/swagger/" + f.name);
    EXPECT_EQ(r.status, 200) << f.name;
    EXPECT_EQ(r.Header("Content-Type"), f.type) << f.name;
    EXPECT_TRUE(r.body == readSource("node_modules/swagger-ui-dist/" + f.name)) << f.name;
  }

  // A direct index.html request redirects to the folder with a relative Location that keeps the
  // query string.
  auto index = svc_.Get("/swagger/index.html?x=1");
  EXPECT_EQ(index.status, 301);
  EXPECT_EQ(index.Header("Location"), "./?x=1");
  // The bare folder name redirects to the folder with a trailing slash, as an absolute path.
  auto bare = svc_.Get("/swagger");
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.Header("Location"), "/swagger/");

  // Only the folder's own files exist: nothing outside it, however encoded.
  for (const char* miss : {"/swagger/nope.js", "/swagger/%2e%2e/%2e%2e/CMakeLists.txt", "/swagger/..%2fmain.cpp",
                           "/swagger/sub/", "/swagger/swagger-ui-bundle.js.map", "/swagger/swagger-initializer.js"}) {
    // Every miss, including encoded dot segments, an encoded slash and a subfolder, must give the
    // router's plain-text 404 body.
    auto r = svc_.Get(miss);
    EXPECT_EQ(r.status, 404) << miss;
    EXPECT_EQ(r.body, "404 page not found\n") << miss;
  }

  // Only GET and HEAD are allowed on the document, and the Allow header lists them in that order.
  auto post = svc_.Send("POST", "/swagger/openapi.yaml");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.Header("Allow"), "GET, HEAD");
}

TEST(DocsRoutesUnreadable, EmptyDocumentIsAnEmptyReply) {
  // With swaggerSpec set to an empty string, the document route still answers 200 with the YAML
  // type and an empty body.
  testsupport::ServiceHarness svc({.nbiURL = "http://127.0.0.1:9", .swaggerSpec = std::make_shared<const std::string>()});
  auto r = svc.Get("/swagger/openapi.yaml");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/x-yaml");
  EXPECT_EQ(r.body, "");
}

}  // namespace
