// The documentation folder built into the executable and the server-URL rewrite.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "docs/swagger.hpp"

namespace {

// A missing file reads as an empty string, which the test below rejects.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DocsFolder, HoldsEveryFileByteForByte) {
  const std::string src = ACSGATE_SOURCE_DIR;
  const std::string ui = src + "/node_modules/swagger-ui-dist/";
  std::pair<std::string, std::string> files[] = {
      {"index.html", src + "/src/docs/swagger/index.html"},
      {"openapi.yaml", src + "/src/docs/swagger/openapi.yaml"},
      {"swagger-ui.css", ui + "swagger-ui.css"},
      {"swagger-ui-bundle.js", ui + "swagger-ui-bundle.js"},
      {"swagger-ui-standalone-preset.js", ui + "swagger-ui-standalone-preset.js"},
      {"favicon-32x32.png", ui + "favicon-32x32.png"},
      {"favicon-16x16.png", ui + "favicon-16x16.png"},
  };
  // Checks the count as well, so the built-in folder holds no file beyond the seven listed.
  ASSERT_EQ(docs::Folder().size(), std::size(files));
  for (const auto& [name, path] : files) {
    auto data = docs::FindFile(docs::Folder(), name);
    ASSERT_TRUE(data) << name;
    std::string want = readFile(path);
    ASSERT_FALSE(want.empty()) << path;
    // Compared inside EXPECT_TRUE so a mismatch prints only the two sizes, not the whole file.
    EXPECT_TRUE(*data == want) << name << ": " << data->size() << " bytes built in, " << want.size() << " on disk";
  }
  // Names are looked up as given: a path reaching outside the folder and an empty name both find
  // nothing.
  EXPECT_FALSE(docs::FindFile(docs::Folder(), "../CMakeLists.txt"));
  EXPECT_FALSE(docs::FindFile(docs::Folder(), ""));
}

TEST(DocsFolder, DocumentReadOrItsReason) {
  auto document = docs::ReadSwaggerSpec();
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->starts_with("openapi: 3.0.3\n"));
  // A folder without openapi.yaml yields an error whose message names the path it looked for.
  auto missing = docs::ReadSwaggerSpec({{"index.html", "<!DOCTYPE html>"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open swagger/openapi.yaml: file does not exist");
}

// A well-formed "%25" escape in a zoned IPv6 host is kept, while the stray "%" in "50%off%4" is
// encoded each time, as is a lone "%4" at the end.
TEST(DocsServerURL, HostsPassUnchangedAndAnythingElseIsEncoded) {
  struct Case {
    std::string scheme, host, url;
  } cases[] = {
      {"http", "localhost:8080", "http://localhost:8080"},
      {"https", "acs.example.net", "https://acs.example.net"},
      {"http", "[fe80::1%25eth0]:8080", "http://[fe80::1%25eth0]:8080"},
      {"http", "10.0.0.5:8080", "http://10.0.0.5:8080"},
      {"http", "", "http://"},
      // What could add YAML structure or leave the URL: blanks, comment marks, quotes,
      // slashes, control and non-ASCII bytes, and a lone "%".
      {"http", "a b#c\"d'e", "http://a%20b%23c%22d'e"},
      {"http", "x\ty\x01z", "http://x%09y%01z"},
      {"http", "evil.com/x?y", "http://evil.com%2Fx%3Fy"},
      {"http", "h\xc3\xa9", "http://h%C3%A9"},
      {"http", "50%off%4", "http://50%25off%254"},
  };
  for (const auto& c : cases) EXPECT_EQ(docs::ServerURL(c.scheme, c.host), c.url) << c.host;
}

TEST(DocsServerURL, RewriteReplacesEveryOccurrenceAndNothingElse) {
  EXPECT_EQ(docs::RewriteServerURL("a http://localhost:8080 b http://localhost:8080/x http://localhost:808", "https://p"),
            "a https://p b https://p/x http://localhost:808");
  EXPECT_EQ(docs::RewriteServerURL("", "https://p"), "");
  auto document = *docs::ReadSwaggerSpec();
  auto out = docs::RewriteServerURL(document, "https://p.example");
  // The length works out only if the bundled spec holds the dev URL exactly once, and the find
  // shows it lands in the servers entry.
  EXPECT_EQ(out.size(), document.size() - docs::kDevServerURL.size() + std::string_view("https://p.example").size());
  EXPECT_NE(out.find("  - url: https://p.example\n    description: Local development\n"), std::string::npos);
}

}  // namespace
