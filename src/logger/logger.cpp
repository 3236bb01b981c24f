/*
 * Formats each log record as a single line of key=value text: time, level, source (only in debug
 * mode), msg, and then the attributes, with values quoted as needed. emit drops Debug records
 * unless debug mode is on and formats the line before taking the lock. Under gMutex it then passes
 * the line to the sink installed by SetSink, or writes it to standard output. gDebug controls both
 * Debug records and source locations; InitLogger sets it from DEBUG_MODE and SetDebug overrides
 * it.
 */
#include "logger/logger.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <unistd.h>
#include <cerrno>

namespace logger {
namespace {

// Guards gSink and serialises output, so records from different threads never interleave.
std::mutex gMutex;
std::function<void(std::string_view)> gSink;
// Atomic so that emit can read it without taking gMutex.
std::atomic<bool> gDebug{false};

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1 when invalid, and its length.
int decodeRune(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  int need = 0, cp = 0, min = 0;
  if ((c & 0xE0) == 0xC0) need = 1, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) need = 2, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) need = 3, cp = c & 0x07, min = 0x10000;
  else return -1;
  // A sequence cut off by the end of the string is invalid. On -1, len stays 1, so callers move on
  // by one byte.
  if (i + static_cast<std::size_t>(need) >= s.size()) return -1;
  for (int k = 1; k <= need; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Rejects overlong forms (for example C0 80 decodes to 0, which is below 0x80), UTF-16
  // surrogates and values above U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = static_cast<std::size_t>(need + 1);
  return cp;
}

// C0 controls, DEL, C1 controls, the line and paragraph separators and the byte-order mark all
// count as non-printable.
bool printable(int cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  return true;
}

// Lowercase and most-significant digit first. Example: v 0x1b with width 2 gives "1b".
void appendHex(std::string& out, const char* prefix, unsigned v, int width) {
  static const char* hex = "0123456789abcdef";
  out += prefix;
  for (int k = width - 1; k >= 0; --k) out += hex[(v >> (4 * k)) & 0xF];
}

const char* levelText(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// Negative values print as 0, and the result is padded with leading zeros. Example: 7 with width 2
// gives "07".
void appendDigits(std::string& out, long long v, int width) {
  char buf[24];
  int n = 0;
  unsigned long long u = v < 0 ? 0ULL : static_cast<unsigned long long>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u && n < 20);
  while (n < width) buf[n++] = '0';
  while (n) out += buf[--n];
}

// Local time as 2006-01-02T15:04:05.000+07:00 (or ...Z in UTC), written straight into the
// record: one record per request makes this a hot path.
void appendTime(std::string& out, std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  appendDigits(out, tm.tm_year + 1900LL, 4);
  out += '-';
  appendDigits(out, tm.tm_mon + 1, 2);
  out += '-';
  appendDigits(out, tm.tm_mday, 2);
  out += 'T';
  appendDigits(out, tm.tm_hour, 2);
  out += ':';
  appendDigits(out, tm.tm_min, 2);
  out += ':';
  appendDigits(out, tm.tm_sec, 2);
  out += '.';
  appendDigits(out, static_cast<long long>(ms), 3);
  // Seconds east of UTC. Example: 25200 gives "+07:00", and 0 gives "Z".
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
    return;
  }
  out += off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  appendDigits(out, off / 3600, 2);
  out += ':';
  appendDigits(out, (off % 3600) / 60, 2);
}

// QuoteValue, appended to `out`.
void appendQuoted(std::string& out, std::string_view v);

void emit(Level level, std::string_view msg, const std::vector<Attr>& attrs, const std::source_location& loc) {
  if (level == Level::Debug && !gDebug.load()) return;
  bool withSource = gDebug.load();
  // Formatting happens outside the lock, so only the hand-off is serialised.
  std::string line = FormatRecord(std::chrono::system_clock::now(), level, msg, attrs, withSource ? &loc : nullptr);
  std::lock_guard lock(gMutex);
  if (gSink) {
    gSink(line);
  } else {
    // One write per record straight to the descriptor: the same bytes as a flushed stdio
    // stream, without stdio's own locking and buffer copy on every request.
    line += '\n';
    std::fflush(stdout);  // anything stdio still holds goes first, in order
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(STDOUT_FILENO, p, left);
      // An interrupted write is retried. Any other error, or a write of zero bytes, drops the rest
      // of the record.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
}

}  // namespace

namespace {

void appendQuoted(std::string& out, std::string_view v) {
  // An empty value is always quoted, so it appears as "".
  bool quote = v.empty();
  for (std::size_t i = 0; i < v.size() && !quote;) {
    std::size_t len;
    int cp = decodeRune(v, i, len);
    // The first pass only decides whether to quote. Example: "a b" and "x=y" are quoted, while
    // "abc" is written bare.
    if (cp < 0 || cp == ' ' || cp == '"' || cp == '=' || !printable(cp)) quote = true;
    i += len;
  }
  if (!quote) {
    out.append(v);
    return;
  }
  out += '"';
  for (std::size_t i = 0; i < v.size();) {
    std::size_t len;
    int cp = decodeRune(v, i, len);
    if (cp < 0) {
      // Each invalid byte is escaped on its own, for example a lone 0xff becomes \xff.
      appendHex(out, "\\x", static_cast<unsigned char>(v[i]), 2);
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (printable(cp)) {
      out.append(v.substr(i, len));
    } else {
      switch (cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          // Remaining controls below 0x80 become \xNN. Higher code points reach at most U+FEFF, so
          // four hex digits always suffice.
          if (cp < 0x80) appendHex(out, "\\x", static_cast<unsigned>(cp), 2);
          else appendHex(out, "\\u", static_cast<unsigned>(cp), 4);
      }
    }
    i += len;
  }
  out += '"';
}

}  // namespace

std::string QuoteValue(std::string_view v) {
  std::string out;
  appendQuoted(out, v);
  return out;
}

std::string DurationText(std::chrono::nanoseconds d) {
  long long ns = d.count();
  // Examples: 1500000000ns gives "1.5s", 250000000ns gives "250ms", and 3723s gives "1h2m3s".
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  unsigned long long u = neg ? static_cast<unsigned long long>(-ns) : static_cast<unsigned long long>(ns);
  auto frac = [](unsigned long long whole, unsigned long long rem, int digits) {
    std::string s = std::to_string(whole);
    if (rem) {
      std::string r = std::to_string(rem);
      // Pads the remainder to its full width before dropping trailing zeros. Example: rem 5 with 3
      // digits gives "005", which becomes ".005".
      r = std::string(static_cast<std::size_t>(digits) - r.size(), '0') + r;
      while (!r.empty() && r.back() == '0') r.pop_back();
      s += "." + r;
    }
    return s;
  };
  std::string out;
  if (u < 1000ULL) out = std::to_string(u) + "ns";
  else if (u < 1000000ULL) out = frac(u / 1000, u % 1000, 3) + "µs";
  else if (u < 1000000000ULL) out = frac(u / 1000000, u % 1000000, 6) + "ms";
  else {
    unsigned long long secs = u / 1000000000ULL, rem = u % 1000000000ULL;
    unsigned long long h = secs / 3600, m = (secs % 3600) / 60, s = secs % 60;
    if (h) out += std::to_string(h) + "h";
    // Minutes are written whenever hours are, so 3600s gives "1h0m0s".
    if (h || m) out += std::to_string(m) + "m";
    out += frac(s, rem, 9) + "s";
  }
  return neg ? "-" + out : out;
}

std::string FormatRecord(std::chrono::system_clock::time_point now, Level level, std::string_view msg,
                         const std::vector<Attr>& attrs, const std::source_location* loc) {
  // Only a reservation that avoids reallocation in the usual case; longer records still grow the
  // string.
  std::size_t size = 65 + msg.size();  // one more for the line feed the writer adds
  for (const auto& a : attrs) size += a.key.size() + a.value.size() + 4;
  std::string line;
  line.reserve(size);
  line += "time=";
  appendTime(line, now);
  line += " level=";
  line += levelText(level);
  if (loc) {
    line += " source=";
    appendQuoted(line, std::string(loc->file_name()) + ":" + std::to_string(loc->line()));
  }
  line += " msg=";
  appendQuoted(line, msg);
  for (const auto& a : attrs) {
    line += ' ';
    // Keys go through the same quoting as values.
    appendQuoted(line, a.key);
    line += '=';
    appendQuoted(line, a.value);
  }
  return line;
}

void InitLogger() {
  const char* v = std::getenv("DEBUG_MODE");
  // Only the exact text "true" turns debug mode on; "TRUE" or "1" leave it off.
  gDebug.store(v != nullptr && std::string_view(v) == "true");
}

void SetSink(std::function<void(std::string_view)> sink) {
  // Taken under the lock, so a concurrent emit sees either the old sink or the new one. An empty
  // function sends output back to standard output.
  std::lock_guard lock(gMutex);
  gSink = std::move(sink);
}
void SetDebug(bool on) { gDebug.store(on); }
bool DebugEnabled() { return gDebug.load(); }

void Log(Level level, std::string_view msg, std::vector<Attr> attrs, std::source_location loc) {
  emit(level, msg, attrs, loc);
}
void Debug(std::string_view msg, std::vector<Attr> attrs, std::source_location loc) {
  emit(Level::Debug, msg, attrs, loc);
}
void Info(std::string_view msg, std::vector<Attr> attrs, std::source_location loc) {
  emit(Level::Info, msg, attrs, loc);
}
void Warn(std::string_view msg, std::vector<Attr> attrs, std::source_location loc) {
  emit(Level::Warn, msg, attrs, loc);
}
void Error(std::string_view msg, std::vector<Attr> attrs, std::source_location loc) {
  emit(Level::Error, msg, attrs, loc);
}
void Plain(std::string_view text, std::source_location loc) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  emit(Level::Info, text, {}, loc);
}

}  // namespace logger
