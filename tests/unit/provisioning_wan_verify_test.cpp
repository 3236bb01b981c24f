/*
 * Checks how values sent to a WAN connection are compared with what the device then reports, and
 * how the resulting rows, status and JSON responses are shaped. Each test builds a device document
 * with device(), holding leaves under P, and sent triples with triple(), then passes both to
 * verifyAppliedParams. That call returns a Verification with one row per triple and an overall
 * Status. Password rows are masked both during verification and when responses are serialized, and
 * the response builders are checked against their exact ordered JSON text.
 */
#include <gtest/gtest.h>

#include "provisioning/wan_response.hpp"
#include "provisioning/wan_verify.hpp"

namespace provisioning {
namespace {

// Full connection path. device() nests leaves under exactly these segments, so the two must stay
// in step or every lookup misses.
const std::string P = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.2.WANPPPConnection.1";

// A device document holding `leaves` (leaf name -> _value) below the connection path P.
json device(const json& leaves) {
  json conn = json::object();
  // Each leaf is stored as a node with _value and _object false, the shape a reported parameter
  // takes in these documents.
  for (const auto& [k, v] : leaves.items()) conn[k] = {{"_value", v}, {"_object", false}};
  json doc;
  // The key chain spells out P segment by segment; instance numbers are object keys, not array
  // indexes.
  doc["InternetGatewayDevice"]["WANDevice"]["1"]["WANConnectionDevice"]["2"]["WANPPPConnection"]["1"] = conn;
  return doc;
}

// Builds one sent parameter as [full path, value, type], the triple form that verifyAppliedParams
// and the response builders take; the type defaults to xsd:string.
json triple(const std::string& leaf, json value, const char* type = "xsd:string") {
  return json::array({P + "." + leaf, std::move(value), type});
}

TEST(WanVerify, NormalizeTR069Value) {
  // The true/false mapping applies only when the whole untrimmed text is one of these words, in
  // any case: "1" becomes "true", but " 1 " is only trimmed to "1". Other text is trimmed and
  // lowercased, and leading zeros survive, so "0100" stays "0100".
  const std::pair<const char*, const char*> cases[] = {
      {"1", "true"},      {"YES", "true"},      {"True", "true"},   {"0", "false"},
      {"No", "false"},    {"FALSE", "false"},   {" 1 ", "1"},       {"  Internet\t", "internet"},
      {"0100", "0100"},   {"", ""},             {"IP_Routed", "ip_routed"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalizeTR069Value(in), out) << '"' << in << '"';
}

// One sent value against what the device reports for it.
TEST(WanVerify, RowMatchRules) {
  struct Case {
    json sent;
    json reported;  // null: the parameter is missing
    bool match;
  };
  // Matching compares normalized texts, not numbers: 100 matches " 100 " after trimming but not
  // "0100". A sent true matches "1", "TRUE" and "yes" through the boolean mapping. A missing
  // parameter reads as empty text, so only an empty sent value matches it, and 10000000 must match
  // its plain digits.
  const Case cases[] = {
      {true, "1", true},          {true, true, true},           {true, "TRUE", true},
      {true, "yes", true},        {false, 0, true},             {false, "1", false},
      {100, "100", true},         {100, " 100 ", true},         {100, 100, true},
      {100, "0100", false},       {"INTERNET", "internet", true}, {"IP_Routed", "IP_Routed", true},
      {"IP_Routed", "PPPoE_Routed", false}, {"x", nullptr, false}, {"", nullptr, true},
      {10000000, "10000000", true},
  };
  for (const auto& c : cases) {
    json leaves = json::object();
    // A null reported value leaves the leaf out entirely rather than storing a null _value.
    if (!c.reported.is_null()) leaves["X"] = c.reported;
    auto v = verifyAppliedParams(json::array({triple("X", c.sent)}), device(leaves));
    ASSERT_EQ(v.Rows.size(), 1u);
    EXPECT_EQ(v.Rows[0].Match, c.match) << c.sent.dump() << " vs " << c.reported.dump();
    // Sent keeps the JSON kind it was sent with, while Actual is always a string, even for a
    // reported boolean or number.
    EXPECT_EQ(v.Rows[0].Sent, c.sent);  // kind kept
    EXPECT_TRUE(v.Rows[0].Actual.is_string());
  }
}

TEST(WanVerify, RowsKeepPathAndUntrimmedActual) {
  auto v = verifyAppliedParams(json::array({triple("VLANID", 100, "xsd:unsignedInt")}), device({{"VLANID", " 100 "}}));
  ASSERT_EQ(v.Rows.size(), 1u);
  // Actual keeps the device's spaces even though the match was decided on trimmed text.
  EXPECT_EQ(v.Rows[0], (VerifiedParam{P + ".VLANID", 100, " 100 ", true}));
  EXPECT_EQ(v.Status, "MATCH");
}

TEST(WanVerify, Status) {
  json doc = device({{"Name", "a"}, {"Enable", true}, {"Password", "other"}});
  struct Case {
    const char* label;
    json sent;
    const char* status;
  };
  // With no rows the status is UNVERIFIED; otherwise it depends on how many rows match. The absent
  // Missing leaf reads as empty and fails against "x". In the last case, the masked password
  // counts as one match against two mismatches, giving PARTIAL.
  const Case cases[] = {
      {"nothing sent", json::array(), "UNVERIFIED"},
      {"all match", json::array({triple("Name", "a"), triple("Enable", true, "xsd:boolean")}), "MATCH"},
      {"some match", json::array({triple("Name", "a"), triple("Enable", false, "xsd:boolean")}), "PARTIAL"},
      {"none match", json::array({triple("Name", "b"), triple("Missing", "x")}), "MISMATCH"},
      {"password counts as matched",
       json::array({triple("Password", "secret"), triple("Name", "b"), triple("Enable", false, "xsd:boolean")}),
       "PARTIAL"},
  };
  for (const auto& c : cases) EXPECT_EQ(verifyAppliedParams(c.sent, doc).Status, c.status) << c.label;
  // A default Verification already reads UNVERIFIED, so responses built from one carry that
  // status.
  EXPECT_EQ(Verification{}.Status, "UNVERIFIED");
}

TEST(WanVerify, PasswordRowsAreMaskedWithoutComparing) {
  // The second path qualifies only by containing PASSWORD in upper case, so detection ignores case
  // and the word need not be a whole segment.
  json sent = json::array({triple("Password", "secret"), json::array({"X.PPPPASSWORD_x", "s", "xsd:string"})});
  auto v = verifyAppliedParams(sent, device({{"Password", "different"}}));
  ASSERT_EQ(v.Rows.size(), 2u);
  for (const auto& row : v.Rows) {
    EXPECT_EQ(row.Sent, "***MASKED***");
    EXPECT_EQ(row.Actual, "***MASKED***");
    // Match is true although the device reported a different password: password rows are masked
    // and counted as matched without any comparison.
    EXPECT_TRUE(row.Match);
  }
}

TEST(WanVerify, MaskVerifiedPasswordAnyCaseKeepsMatch) {
  // The second path holds PassWord in mixed case and is masked too. Match is copied as given, so
  // the first row stays false.
  std::vector<VerifiedParam> rows = {
      {"a.password", "s", "s", false},
      {"a.X_PassWordHint", 1, "1", true},
      {"a.Username", "u", "u", true},
  };
  auto masked = MaskVerifiedPassword(rows);
  EXPECT_EQ(masked[0], (VerifiedParam{"a.password", "***MASKED***", "***MASKED***", false}));
  EXPECT_EQ(masked[1], (VerifiedParam{"a.X_PassWordHint", "***MASKED***", "***MASKED***", true}));
  // A row with no password in its path comes back unchanged.
  EXPECT_EQ(masked[2], rows[2]);
}

TEST(WanResponse, JSONFormOmitsEmptyFieldsAndMasksPasswords) {
  json sent = json::array({triple("Password", "secret"), triple("Enable", true, "xsd:boolean")});
  auto add = AddResponse(P, sent, "IP_Routed");
  // AddResponse masks its own copy; the caller's triple still holds the clear value afterwards.
  EXPECT_EQ(sent[0][1], "secret");
  // Members appear in this fixed order, and the password triple has its value replaced while its
  // path and type stay.
  EXPECT_EQ(ordered_json(add).dump(),
            R"({"success":true,"message":"WAN PPPoE Provisioned Successfully","path":")" + P +
                R"(","applied_params":[[")" + P + R"(.Password","***MASKED***","xsd:string"],[")" + P +
                R"(.Enable",true,"xsd:boolean"]],"connection_type":"IP_Routed"})");

  auto nothing = NothingToPatchResponse(P);
  // With nothing to patch, applied_params, connection_type and the verification members are all
  // left out.
  EXPECT_EQ(ordered_json(nothing).dump(), R"({"success":true,"message":"No parameters to update","path":")" + P + R"("})");

  Verification ver;
  // Clear password values in verified rows show that EditResponse masks those rows itself.
  ver.Rows = {{P + ".Enable", true, "1", true}, {P + ".Password", "leak", "leak", true}};
  ver.Status = "MATCH";
  auto edit = EditResponse("LAN_BINDING", P, sent, ver, std::nullopt);
  // The message is "WAN PPPoE " followed by the action word and " Successfully".
  EXPECT_EQ(edit.Message, "WAN PPPoE LAN_BINDING Successfully");
  EXPECT_EQ(ordered_json(edit).dump(),
            R"({"success":true,"message":"WAN PPPoE LAN_BINDING Successfully","path":")" + P +
                R"(","applied_params":[[")" + P + R"(.Password","***MASKED***","xsd:string"],[")" + P +
                R"(.Enable",true,"xsd:boolean"]],"verified_params":[{"path":")" + P +
                R"(.Enable","sent":true,"actual":"1","match":true},{"path":")" + P +
                R"(.Password","sent":"***MASKED***","actual":"***MASKED***","match":true}],"verification_status":"MATCH"})");

  // Empty applied and verified lists are dropped, but verification_status is still written, here
  // as UNVERIFIED, and a set connection type is included.
  auto emptyEdit = EditResponse("EDIT", P, json::array(), Verification{}, std::string("PPPoE_Routed"));
  EXPECT_EQ(ordered_json(emptyEdit).dump(),
            R"({"success":true,"message":"WAN PPPoE EDIT Successfully","path":")" + P +
                R"(","connection_type":"PPPoE_Routed","verification_status":"UNVERIFIED"})");

  // PatchResponse uses the action word Patched in the same message pattern.
  EXPECT_EQ(PatchResponse(P, sent, ver, std::nullopt).Message, "WAN PPPoE Patched Successfully");
}

}  // namespace
}  // namespace provisioning
