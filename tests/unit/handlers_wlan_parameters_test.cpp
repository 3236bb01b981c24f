// The WLAN parameter table's pure parts: finding the route name in a path and turning the
// request's "value" into what is sent.
#include <gtest/gtest.h>

#include <set>

#include "handlers/wlan_handler.hpp"

namespace {

using handlers::FindWLANParameter;
using handlers::WLANParameterRoute;
using handlers::WLANParameterValue;

TEST(WLANParameters, RouteNameIsTwoSegmentsAfterTheFirstUsableWLAN) {
  EXPECT_EQ(WLANParameterRoute("/api/devices/A-B/wlan/1/tx-power"), "tx-power");
  EXPECT_EQ(WLANParameterRoute("/api/devices/A-B/wlan/1/"), "");
  EXPECT_EQ(WLANParameterRoute("/api/devices/A-B/wlan/1"), "");
  EXPECT_EQ(WLANParameterRoute("/api/devices/A-B/wifi/1/x"), "");
  // A "wlan" too close to the end does not count; the first one that has room does.
  EXPECT_EQ(WLANParameterRoute("/api/devices/wlan/wlan/1/channel"), "1");
  EXPECT_EQ(WLANParameterRoute("/wlan/2/x/wlan"), "x");
}

TEST(WLANParameters, TableHasSixteenDistinctRoutes) {
  std::set<std::string_view> routes;
  for (const auto& p : handlers::WLANParameters()) routes.insert(p.route);
  EXPECT_EQ(routes.size(), 16u);
  EXPECT_EQ(FindWLANParameter("ssid"), nullptr);
  EXPECT_EQ(FindWLANParameter("Channel"), nullptr);
  ASSERT_NE(FindWLANParameter("beacon-period"), nullptr);
  EXPECT_EQ(FindWLANParameter("beacon-period")->name, "X_FH_Beaconperiod");
}

TEST(WLANParameters, NumbersLoseTheirFractionTowardZero) {
  const auto& channel = *FindWLANParameter("channel");
  struct Case {
    const char* in;
    const char* out;  // the text sent, or the error
  } cases[] = {
      {"6.9", "6"},
      {"-6.9", "-6"},
      {"-0.5", "0"},
      {"1e3", "1000"},
      {"9007199254740993", "9007199254740993"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9.223372036854775808e18", "-9223372036854775808"},
      {"9.223372036854775808e18", "value out of range"},
      {"9223372036854775808", "value out of range"},
      {"-1e19", "value out of range"},
  };
  for (const auto& c : cases) {
    json in = json::parse(c.in);
    auto v = WLANParameterValue(channel, &in);
    EXPECT_EQ(v ? v->dump() : v.error().message, c.out) << c.in;
    if (v) EXPECT_TRUE(v->is_number_integer()) << c.in;
  }
  EXPECT_EQ(WLANParameterValue(channel, nullptr).error().message, "value must be a number");
}

}  // namespace
