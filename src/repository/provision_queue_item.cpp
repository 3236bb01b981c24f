/*
 * Turns queue rows and serial mappings into ordered JSON for replies, and formats time points as
 * RFC 3339 text in the process's local zone. Each ToJSON writes members in a fixed order, leaves
 * empty optional text out and sends absent times through timeText. RFC3339Text splits a time into
 * whole seconds and nanoseconds, renders the local calendar time, then appends a trimmed fraction
 * and the zone offset.
 */
#include <cstdio>
#include <ctime>

#include "repository/provision_repository.hpp"

namespace repository {
namespace {

// What a NULL time reads as: the zero time of the record's JSON form.
constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";

std::string timeText(const std::optional<std::chrono::system_clock::time_point>& t) {
  return t ? RFC3339Text(*t) : std::string(kZeroTime);
}

}  // namespace

std::string RFC3339Text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Integer division truncates toward zero, so times before the epoch leave a negative remainder.
  // For example, ns = -1500000000 gives secs -1 and frac -500000000, which becomes secs -2 and
  // frac 500000000.
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long long frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::tm tm{};
  // The POSIX localtime_r fills both the local calendar fields and tm_gmtoff, the offset that is
  // written below.
  localtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (frac != 0) {
    // The fraction is padded to nine digits and its zeros are then stripped from the right. For
    // example, 500000000 becomes ".500000000" and then ".5". The loop cannot reach the dot,
    // because frac is not zero.
    std::snprintf(buf, sizeof buf, ".%09lld", frac);
    std::string digits = buf;
    while (digits.back() == '0') digits.pop_back();
    out += digits;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // The offset is in seconds east of UTC. For example, -19800 becomes "-05:30".
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + buf;
}

ordered_json ToJSON(const ProvisionQueueItem& item) {
  ordered_json j = ordered_json::object();
  j["id"] = item.ID;
  j["serial_cms"] = item.SerialCMS;
  // The column is JSONB, so its text always parses; keep it whole if it ever does not.
  ordered_json body = ordered_json::parse(item.RequestBody, nullptr, false);
  j["request_body"] = body.is_discarded() ? ordered_json(item.RequestBody) : std::move(body);
  j["status"] = item.Status;
  if (!item.DeviceID.empty()) j["device_id"] = item.DeviceID;
  if (!item.ErrorMsg.empty()) j["error_message"] = item.ErrorMsg;
  j["created_at"] = timeText(item.CreatedAt);
  j["updated_at"] = timeText(item.UpdatedAt);
  return j;
}

ordered_json ToJSON(const SerialMapping& m) {
  ordered_json j = ordered_json::object();
  j["id"] = m.ID;
  j["serial_cms"] = m.SerialCMS;
  if (!m.SerialACS.empty()) j["serial_acs"] = m.SerialACS;
  if (!m.DeviceID.empty()) j["device_id"] = m.DeviceID;
  if (!m.Vendor.empty()) j["vendor"] = m.Vendor;
  j["created_at"] = timeText(m.CreatedAt);
  return j;
}

}  // namespace repository
