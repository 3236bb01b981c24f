/*
 * Parses RFC 3339 time stamps into system-clock time points and renders the age of such a stamp in
 * Indonesian. relativeTime returns its input unchanged whenever ParseRFC3339 refuses it, so
 * callers may pass any text.
 */
#include "handlers/relative_time.hpp"

#include <cctype>

namespace handlers {
namespace {

// Reads exactly n ASCII digits at pos. It fails when the text is too short or any character is not
// a digit.
bool digits(const std::string& s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseRFC3339(const std::string& s) {
  int Y, M, D, h, m, sec;
  // The size check runs before any s[k] is read. Twenty characters is the shortest accepted form,
  // YYYY-MM-DDThh:mm:ssZ.
  if (!digits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, m) ||
      s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  // Second 60 is refused; ymd.ok() then rejects days the month lacks, such as day 30 of February.
  if (M < 1 || M > 12 || D < 1 || h > 23 || m > 59 || sec > 59) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(Y), std::chrono::month(static_cast<unsigned>(M)),
                                  std::chrono::day(static_cast<unsigned>(D))};
  if (!ymd.ok()) return std::nullopt;
  std::size_t pos = 19;
  std::chrono::nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long long ns = 0;
    int scale = 0;
    // Digits past the ninth are read but dropped, truncating to nanoseconds; ".5" scales to
    // 500000000 ns.
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      if (scale < 9) {
        ns = ns * 10 + (s[pos] - '0');
        ++scale;
      }
      ++pos;
    }
    // A dot with no digits after it is refused.
    if (pos == start) return std::nullopt;
    while (scale < 9) ns *= 10, ++scale;
    frac = std::chrono::nanoseconds(ns);
  }
  // A zone must follow: a time with no zone is refused.
  if (pos >= s.size()) return std::nullopt;
  std::chrono::seconds offset{0};
  if (s[pos] == 'Z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    // The offset must be exactly ±hh:mm; pos + 3 is checked before s[pos + 3] is read.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = std::chrono::hours(oh) + std::chrono::minutes(om);
    if (s[pos] == '-') offset = -offset;
    // The offset is subtracted below: 10:00:00+07:00 becomes 03:00:00 UTC.
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Whole seconds first: they hold every four-digit year, while the clock's nanoseconds end
  // in 1677 and 2262, and a device may report any year.
  auto tp = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(sec) -
            offset;
  using Duration = std::chrono::system_clock::duration;
  constexpr auto lo = std::chrono::duration_cast<std::chrono::seconds>(Duration::min()) + std::chrono::seconds(1);
  // The one-second margins leave room for the fraction added on the return line.
  constexpr auto hi = std::chrono::duration_cast<std::chrono::seconds>(Duration::max()) - std::chrono::seconds(1);
  if (tp.time_since_epoch() < lo || tp.time_since_epoch() > hi) return std::nullopt;
  return std::chrono::time_point_cast<Duration>(tp) + std::chrono::duration_cast<Duration>(frac);
}

std::string relativeTime(const std::string& text, std::chrono::system_clock::time_point now) {
  auto t = ParseRFC3339(text);
  if (!t) return text;
  using namespace std::chrono;
  // Ages beyond the clock's range (some 292 years either way) are held at its ends.
  system_clock::duration::rep diff;
  // On overflow the age saturates: a stamp far in the future gives the most negative age and one
  // far in the past the largest.
  if (__builtin_sub_overflow(now.time_since_epoch().count(), t->time_since_epoch().count(), &diff))
    diff = *t > now ? system_clock::duration::min().count() : system_clock::duration::max().count();
  system_clock::duration d(diff);
  // Negative ages, stamps in the future, also land here.
  if (d < seconds(60)) return "Baru saja";
  // 150 s gives "2 menit yang lalu"; minutes are truncated.
  if (d < hours(1)) return std::to_string(duration_cast<minutes>(d).count()) + " menit yang lalu";
  long long hrs = duration_cast<hours>(d).count();
  // Days are truncated: 47 hours gives "1 hari yang lalu".
  if (d >= hours(24)) return std::to_string(hrs / 24) + " hari yang lalu";
  long long mins = duration_cast<minutes>(d).count() % 60;
  // 90 minutes gives "1 jam 30 menit yang lalu"; exactly two hours falls through to "2 jam yang
  // lalu".
  if (mins != 0) return std::to_string(hrs) + " jam " + std::to_string(mins) + " menit yang lalu";
  return std::to_string(hrs) + " jam yang lalu";
}

}  // namespace handlers
