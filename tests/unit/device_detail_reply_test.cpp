// The detail reply text, pinned byte for byte: the reply read from a json tree and the one
// read from a tape must both give exactly the recorded bytes for every real device, and must
// agree with each other on documents built to hit every escape and number form.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "handlers/device_detail.hpp"
#include "views/lan_host.hpp"

namespace {

using namespace std::chrono_literals;
const auto kNow = std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year{2025} / 3 / 1)) + 9h;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sha256(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += {kHex[md[i] >> 4], kHex[md[i] & 15]};
  return out;
}

std::string referenceReply(const std::string& docText, bool lite) {
  json doc = json::parse(docText);
  operations::HostList hosts = views::ExtractHosts(doc);
  return handlers::DetailReplyText(doc, hosts, lite, kNow);
}

// Empty when the tape reader leaves the text to json::parse.
std::optional<std::string> tapeReply(const std::string& docText, bool lite) {
  auto tape = TapeDocument::FirstObjectOf("[" + docText + "]");
  if (!tape) return std::nullopt;
  json views = handlers::DetailViewDocument(*tape);
  operations::HostList hosts = views::ExtractHosts(views);
  return handlers::DetailReplyText(*tape, views, hosts, lite, kNow);
}

// Recorded with the reply as first built: fixture, lite, length and SHA-256 of the reply.
struct Pinned {
  const char* file;
  bool lite;
  std::size_t size;
  const char* sha;
};
const Pinned kPinned[] = {
#include "detail_replies.inc"
};

TEST(DetailReplyText, RealDevicesGiveTheRecordedBytes) {
  for (const Pinned& p : kPinned) {
    SCOPED_TRACE(std::string(p.file) + (p.lite ? " lite" : " full"));
    std::string text = readFile(std::string(ACSGATE_DEVICE_FIXTURES_DIR) + "/" + p.file);
    std::string ref = referenceReply(text, p.lite);
    EXPECT_EQ(ref.size(), p.size);
    EXPECT_EQ(sha256(ref), p.sha);
    auto tape = tapeReply(text, p.lite);
    ASSERT_TRUE(tape);
    if (*tape != ref) {
      auto at = std::mismatch(tape->begin(), tape->end(), ref.begin(), ref.end()).first - tape->begin();
      ADD_FAILURE() << "first difference at byte " << at << ": tape \"" << tape->substr(at > 40 ? at - 40 : 0, 120)
                    << "\" json \"" << ref.substr(at > 40 ? at - 40 : 0, 120) << "\"";
    }
  }
}

TEST(DetailReplyText, TapeAgreesWithJsonOnEveryForm) {
  const std::string wlan = R"("InternetGatewayDevice":{"LANDevice":{"1":{"WLANConfiguration":{"1":{"SSID":{"_value":"a<b>&c"}},)"
                           R"("5":{"SSID":{"_value":"five"},"PreSharedKey":{"1":{"KeyPassphrase":{"_value":"p\u2028w"}}}}},)"
                           R"("Hosts":{"Host":{"1":{"MACAddress":{"_value":"aa"},"HostName":{"_value":7}}}}}},)"
                           R"("WANDevice":{"1":{"WANConnectionDevice":{"1":{"WANPPPConnection":{"1":{"Username":{"_value":"u"},"MTU":{"_value":1.5}}}}}}},)"
                           R"("X_FH_ACL":{"Enable":{"_value":true},"Rule":{"2":{"Direction":{"_value":"in"}}}}})";
  const std::string docs[] = {
      "{}",
      R"({"_id":"x","_lastInform":"2025-02-27T09:00:00.000Z",)" + wlan + "}",
      // escapes, control bytes, markup, line and paragraph separators, non-ASCII
      R"({"s":"q\"b\\s/\b\f\n\r\t\u0001\u001f\u007f <>& \u2028\u2029 \u00e9 \ud83d\ude00 \u0000","k\u2029<":1})",
      // numbers of every kind json keeps apart
      R"({"n":[0,1,-1,9223372036854775807,9223372036854775808,18446744073709551615,-9223372036854775808,)"
      R"(1.0,1.5,-2.5e-7,1e300,1E2,0.1,123456789012345678901234567890]})",
      R"({"z":-0})",
      R"({"z":[-0.0]})",
      // duplicate names at every level: the last one wins, in its sorted place
      R"({"b":1,"a":{"y":1,"x":2,"y":3},"b":[{"k":1,"k":2}],"_SSID":"mine","_WANList":5,"total_lan":"t"})",
      R"({"Device":{"WiFi":{"SSID":{"1":{"SSID":{"_value":"dev"}}}}},"Z":[[],{},[{}]],"":null,"_lastInform":5})",
      R"({"InternetGatewayDevice":"flat","Device":[1,2]})",
      R"({"InternetGatewayDevice":{"LANDevice":{"1":{"WLANConfiguration":{"_object":true,"1":{}}}}}})",
      R"({"s":"\ud800"})",
      R"({"a":1} )",
  };
  for (const std::string& doc : docs) {
    for (bool lite : {false, true}) {
      SCOPED_TRACE(doc + (lite ? " lite" : " full"));
      std::optional<std::string> ref;
      try {
        ref = referenceReply(doc, lite);
      } catch (const json::exception&) {
      }
      auto tape = tapeReply(doc, lite);
      if (!ref) {
        EXPECT_FALSE(tape) << "json refuses the text, the tape must too";
        continue;
      }
      if (tape) EXPECT_EQ(*tape, *ref);
    }
  }
  // The forms that must take the fast road; the others may leave it to json::parse.
  for (int i : {0, 1, 2, 6, 7, 8, 9}) EXPECT_TRUE(TapeDocument::FirstObjectOf("[" + docs[i] + "]")) << docs[i];
}

TEST(TapeDocument, FirstObjectOfTakesOnlyAListStartingWithAnObject) {
  for (const char* text : {"", "{}", "[]", "[1,{}]", "[{}", "[{}]x", "[null]"})
    EXPECT_FALSE(TapeDocument::FirstObjectOf(text)) << text;
  auto doc = TapeDocument::FirstObjectOf(R"([{"b":2,"a":1},{"c":3}])");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Text(), R"({"a":1,"b":2})");
}

}  // namespace
