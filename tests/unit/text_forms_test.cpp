/*
 * Pins the text forms shared by the views. It covers how JSON values become display text and how a
 * dotted parameter path is looked up in a device document. It also checks how JSON is escaped for
 * embedding in markup, and how timestamps become Indonesian relative ages, including instants
 * beyond the clock's range.
 */
#include <gtest/gtest.h>

#include "views/parameter_value.hpp"
#include "acs/client.hpp"
#include "common/json_text.hpp"
#include "handlers/relative_time.hpp"

namespace {

TEST(ValueText, NumbersBooleansNullAndStrings) {
  struct Case {
    json value;
    std::string text;
  } cases[] = {
      {1e6, "1e+06"},       {2.5e6, "2.5e+06"}, {1e-5, "1e-05"},       {3600, "3600"},
      {1e7, "1e+07"},       {123456, "123456"}, {1234567, "1.234567e+06"}, {0.0001, "0.0001"},
      {-42.5, "-42.5"},     {0.1, "0.1"},       {1e21, "1e+21"},       {0, "0"},
      {true, "true"},       {false, "false"},   {nullptr, "<nil>"},    {"x y", "x y"},
      {std::uint64_t{10000000}, "1e+07"},
  };
  // Numbers use the shortest digits that round-trip, with exponent form when the decimal exponent
  // is below -4 or at least 6. So 123456 stays plain, 1234567 becomes "1.234567e+06", 0.0001 stays
  // plain and 1e-5 becomes "1e-05". Integers follow the same rule, so 10000000 reads "1e+07"; null
  // reads "<nil>".
  for (const auto& c : cases) EXPECT_EQ(ValueText(c.value), c.text) << c.value.dump();
}

TEST(GetParameterValue, WalksDottedPaths) {
  // Each segment picks a child by name. A node with _value yields that value's text, a node
  // without one yields empty text, and a bare scalar yields its own text.
  json doc = json::parse(R"({
    "InternetGatewayDevice": {
      "DeviceInfo": {"_object": true, "UpTime": {"_value": 10000000, "_type": "xsd:unsignedInt"},
                     "Enabled": {"_value": true}, "Model": {"_value": "HG8245"}, "NoValue": {"_writable": false}},
      "Scalar": "bare"
    }
  })");
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {
      {"InternetGatewayDevice.DeviceInfo.UpTime", "1e+07"},
      {"InternetGatewayDevice.DeviceInfo.Enabled", "true"},
      {"InternetGatewayDevice.DeviceInfo.Model", "HG8245"},
      {"InternetGatewayDevice.DeviceInfo", ""},           // object without _value
      {"InternetGatewayDevice.DeviceInfo.NoValue", ""},
      {"InternetGatewayDevice.DeviceInfo.Model.Extra", ""},  // runs through a leaf's _value
      {"InternetGatewayDevice.Scalar", "bare"},
      {"InternetGatewayDevice.Scalar.More", ""},          // one segment too many
      {"Missing.Path", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(views::GetParameterValue(doc, c.path), c.text) << c.path;
}

TEST(JSONText, EscapesMarkupAndSurvivesBadUTF8) {
  json v = {{"id", "<a>&\u2028\u2029"}};
  EXPECT_EQ(JSONText(v), R"({"id":"\u003ca\u003e\u0026\u2028\u2029"})");
  json bad = std::string("ok\xff");
  // A lone invalid byte must not make serialization throw.
  EXPECT_NO_THROW(JSONText(bad));
}

TEST(RelativeTime, IndonesianAges) {
  using namespace std::chrono;
  auto now = *handlers::ParseRFC3339("2026-01-10T12:00:00Z");
  // Formats the instant s seconds before now as UTC text with a Z suffix, a form ParseRFC3339
  // accepts.
  auto ago = [&](seconds s) {
    auto t = now - s;
    auto secs = duration_cast<seconds>(t.time_since_epoch()).count();
    std::time_t tt = secs;
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&tt));
    return std::string(buf);
  };
  struct Case {
    seconds age;
    const char* text;
  } cases[] = {
      {seconds(59), "Baru saja"},
      {seconds(-300), "Baru saja"},
      {seconds(90), "1 menit yang lalu"},
      {hours(1), "1 jam yang lalu"},
      {hours(2) + minutes(5), "2 jam 5 menit yang lalu"},
      {hours(23) + minutes(59), "23 jam 59 menit yang lalu"},
      {hours(47), "1 hari yang lalu"},
      {hours(24 * 9), "9 hari yang lalu"},
  };
  // Ages under a minute, and ages in the future, read as just now. Hours show minutes only when
  // these are non-zero. From 24 hours on only whole days count, so 47 hours is one day.
  for (const auto& c : cases) EXPECT_EQ(handlers::relativeTime(ago(c.age), now), c.text) << c.age.count();
  EXPECT_EQ(handlers::relativeTime("2026-01-10T11:58:00.123+00:00", now), "1 menit yang lalu");
  // The offset is applied: 18:58 at +07:00 is 11:58 UTC, two minutes before now.
  EXPECT_EQ(handlers::relativeTime("2026-01-10T18:58:00+07:00", now), "2 menit yang lalu");
  // Text without a zone, with or without the T separator, does not parse and comes back unchanged.
  EXPECT_EQ(handlers::relativeTime("2026-01-10 11:00:00", now), "2026-01-10 11:00:00");
  EXPECT_EQ(handlers::relativeTime("2026-01-10T11:00:00", now), "2026-01-10T11:00:00");
}

// Devices report any year; the clock's nanoseconds hold 1678 to 2261 only. A time outside
// is left as text, and an age beyond the clock's range is held at its end.
TEST(RelativeTime, YearsBeyondTheClock) {
  auto now = *handlers::ParseRFC3339("2026-01-10T12:00:00Z");
  for (const char* text : {"6023-06-28T15:42:30.057Z", "0001-01-01T00:00:00Z", "2262-04-12T00:00:00Z"}) {
    EXPECT_FALSE(handlers::ParseRFC3339(text)) << text;
    EXPECT_EQ(handlers::relativeTime(text, now), text);
  }
  EXPECT_TRUE(handlers::ParseRFC3339("2261-12-31T23:59:59.999999999Z"));
  // An age too long for the clock is capped at its largest span, about 106751 days, the limit of
  // signed 64-bit nanoseconds.
  EXPECT_EQ(handlers::relativeTime("1700-01-01T00:00:00Z", now), "106751 hari yang lalu");
  // An instant far ahead is a negative age, which reads as just now even when the span exceeds the
  // clock.
  EXPECT_EQ(handlers::relativeTime("2261-12-31T23:59:59Z", *handlers::ParseRFC3339("1690-01-01T00:00:00Z")),
            "Baru saja");
}

}  // namespace
