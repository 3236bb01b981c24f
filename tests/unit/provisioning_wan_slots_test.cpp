/*
 * Checks ChooseWANSlot picking the lowest free WANConnectionDevice index from 2 to 8 in a device
 * document, and ChoosePPPIndex picking the highest PPP connection index with values inside one
 * slot, or 1 when there is none. Only non-empty _value leaves under WANPPPConnection 1 to 8 count
 * as use. docWith builds such documents under the WANDevice.1 connection root.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "provisioning/wan_slots.hpp"

namespace provisioning {
namespace {

const DeviceMapper& mapper() { return GetMapper("FHTT-0001"); }

// A document with one value at each "slot.kind.index.leaf" given.
json docWith(std::initializer_list<std::pair<std::string, json>> leaves) {
  json doc = json::object();
  for (const auto& [rel, value] : leaves) {
    // Each dotted segment becomes a nested object key under the connection root, and the value is
    // stored as that leaf's _value.
    json* node = &doc["InternetGatewayDevice"]["WANDevice"]["1"]["WANConnectionDevice"];
    std::stringstream parts(rel);
    std::string seg;
    while (std::getline(parts, seg, '.')) node = &(*node)[seg];
    (*node)["_value"] = value;
  }
  return doc;
}

TEST(WanSlots, LowestSlotWithoutPPPValues) {
  struct Case {
    const char* label;
    json doc;
    std::optional<std::int64_t> slot;
  };
  // Slot 1 is never chosen. A slot counts as used when any PPP index from 1 to 8 holds a non-empty
  // value, and even false counts. IP connections and PPP index 9 are ignored, and when 2 through 8
  // are all used the result is nullopt.
  const Case cases[] = {
      {"empty document", json::object(), 2},
      {"slot 1 in use is never a candidate anyway", docWith({{"1.WANPPPConnection.1.Username", "u"}}), 2},
      {"Enable alone marks slot 2 used", docWith({{"2.WANPPPConnection.1.Enable", false}}), 3},
      {"IP connections do not count", docWith({{"2.WANIPConnection.1.Name", "ip"}}), 2},
      {"high PPP index counts", docWith({{"2.WANPPPConnection.8.ConnectionStatus", "Connected"}}), 3},
      {"PPP index 9 is not looked at", docWith({{"2.WANPPPConnection.9.Username", "u"}}), 2},
      {"empty values are unset", docWith({{"2.WANPPPConnection.1.Username", ""}}), 2},
      {"gap is reused",
       docWith({{"2.WANPPPConnection.1.Name", "a"}, {"4.WANPPPConnection.1.Name", "b"}}), 3},
      {"all used",
       docWith({{"2.WANPPPConnection.1.Name", "a"}, {"3.WANPPPConnection.1.Name", "a"},
                {"4.WANPPPConnection.2.Name", "a"}, {"5.WANPPPConnection.1.Name", "a"},
                {"6.WANPPPConnection.1.Name", "a"}, {"7.WANPPPConnection.1.Name", "a"},
                {"8.WANPPPConnection.1.Name", "a"}}),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseWANSlot(c.doc, mapper()), c.slot) << c.label;
}

TEST(WanSlots, HighestPPPIndexWithValues) {
  // With no PPP values in slot 3 the index is 1; otherwise it is the highest index holding a
  // value, 3 here even though 2 is empty.
  EXPECT_EQ(ChoosePPPIndex(json::object(), mapper(), 3), 1);
  EXPECT_EQ(ChoosePPPIndex(docWith({{"3.WANPPPConnection.2.Enable", true}}), mapper(), 3), 2);
  EXPECT_EQ(ChoosePPPIndex(docWith({{"3.WANPPPConnection.1.Name", "a"}, {"3.WANPPPConnection.3.Username", "u"}}),
                           mapper(), 3),
            3);
  // Values of another slot are no evidence for this one.
  EXPECT_EQ(ChoosePPPIndex(docWith({{"4.WANPPPConnection.5.Name", "a"}}), mapper(), 3), 1);
}

TEST(WanSlots, ObjectPaths) {
  // The root object has no trailing dot; the PPP table path ends with one.
  EXPECT_EQ(WANRootObject(mapper()), "InternetGatewayDevice.WANDevice.1.WANConnectionDevice");
  EXPECT_EQ(PPPTablePath(mapper(), 3), "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.3.WANPPPConnection.");
}

// A real Huawei document: PPP connections in slots 1 and 4, IP connections in 2 and 5.
TEST(WanSlots, RealHuaweiDocument) {
  // The fixture directory comes from a compile definition, and the mapper is picked from the
  // document's own _id.
  std::ifstream in(std::string(ACSGATE_DEVICE_FIXTURES_DIR) + "/huawei-eg8145v5.json");
  ASSERT_TRUE(in) << "fixture missing";
  json doc = json::parse(in);
  const auto& m = GetMapper(doc["_id"].get<std::string>());
  ASSERT_EQ(m.Vendor(), "Huawei");
  // Slot 2 holds only IP connections, so it counts as free; slots 4 and 2 have no PPP index above
  // 1 in use, so both give 1.
  EXPECT_EQ(ChooseWANSlot(doc, m), 2);
  EXPECT_EQ(ChoosePPPIndex(doc, m, 4), 1);
  EXPECT_EQ(ChoosePPPIndex(doc, m, 2), 1);
}

}  // namespace
}  // namespace provisioning
