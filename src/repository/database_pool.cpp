/*
 * Keeps a pool of PostgreSQL connections. The constructor bounds the connect time in the
 * connection string and collects the passwords that string carries. acquire hands out an idle
 * connection or opens a new one, and release returns a still-open one to the idle list. The idle
 * list and the closed flag share one mutex: after Close, acquire fails and release drops whatever
 * it is given. ErrorText turns library exceptions into one-line messages with those passwords
 * masked.
 */
#include "repository/database_pool.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace repository {
namespace {

constexpr const char* kConnectTimeoutSeconds = "5";

bool isURI(const std::string& s) { return s.starts_with("postgresql://") || s.starts_with("postgres://"); }

// Without a bound, connecting to an address that drops packets waits for the kernel's TCP
// time-out (minutes). A connect_timeout given by the operator is left alone.
std::string withConnectTimeout(const std::string& connString) {
  if (connString.find("connect_timeout") != std::string::npos) return connString;
  if (isURI(connString)) {
    char sep = connString.find('?') == std::string::npos ? '?' : '&';
    return connString + sep + "connect_timeout=" + kConnectTimeoutSeconds;
  }
  std::string bounded = "connect_timeout=";
  bounded.append(kConnectTimeoutSeconds).append(" ").append(connString);
  return bounded;
}

// Turns each %XY with two hex digits into one byte. A % not followed by two hex digits is copied
// as it is, so "a%2Gb" stays unchanged and "a%41" gives "aA".
std::string percentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Every password the connection string may carry: a URI's user-info part and any
// password=... option, raw and decoded.
std::vector<std::string> passwordsIn(const std::string& cs) {
  std::vector<std::string> found;
  auto add = [&found](const std::string& p) {
    if (p.empty()) return;
    found.push_back(p);
    if (auto d = percentDecoded(p); d != p && !d.empty()) found.push_back(d);
  };
  if (isURI(cs)) {
    auto start = cs.find("://") + 3;
    // The '@' found is the last one before the first '/' or '?' after the scheme, so an '@' inside
    // the password stays in the user-info.
    auto at = cs.rfind('@', cs.find_first_of("/?", start));
    if (at != std::string::npos && at >= start) {
      std::string userinfo = cs.substr(start, at - start);
      if (auto colon = userinfo.find(':'); colon != std::string::npos) add(userinfo.substr(colon + 1));
    }
  }
  // Each occurrence is tried as a key=value option, and one not followed by '=' (spaces allowed
  // around it) is skipped. A quoted value ends at the next unescaped quote; a bare value ends at a
  // space or '&'.
  for (std::size_t pos = cs.find("password"); pos != std::string::npos; pos = cs.find("password", pos + 1)) {
    std::size_t i = pos + 8;
    while (i < cs.size() && cs[i] == ' ') ++i;
    if (i >= cs.size() || cs[i] != '=') continue;
    ++i;
    while (i < cs.size() && cs[i] == ' ') ++i;
    std::string value;
    if (i < cs.size() && cs[i] == '\'') {
      for (++i; i < cs.size() && cs[i] != '\''; ++i) {
        if (cs[i] == '\\' && i + 1 < cs.size()) ++i;
        value += cs[i];
      }
    } else {
      while (i < cs.size() && cs[i] != ' ' && cs[i] != '&') value += cs[i++];
    }
    add(value);
  }
  // Longest first, so that a password containing another is masked whole.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return found;
}

// Server notices ("relation already exists, skipping") are not errors; libpqxx would print
// them on standard error, which is not our log.
class QuietNotices final : public pqxx::errorhandler {
 public:
  using pqxx::errorhandler::errorhandler;
  bool operator()(const char[]) noexcept override { return false; }
};

}  // namespace

struct DatabasePool::Conn {
  // quiet is declared after conn, so it is built on a constructed connection and destroyed before
  // it.
  explicit Conn(const std::string& connString) : conn(connString), quiet(conn) {}
  pqxx::connection conn;
  QuietNotices quiet;
};

void DatabasePool::ConnDeleter::operator()(Conn* c) const { delete c; }

pqxx::connection& DatabasePool::connectionOf(Conn& c) { return c.conn; }

DatabasePool::DatabasePool(std::string connString, std::size_t threads)
    : connString_(withConnectTimeout(connString)), secrets_(passwordsIn(connString)), pool_(threads == 0 ? 1 : threads) {}

DatabasePool::~DatabasePool() = default;

// Reuses the most recently released connection. A new one is opened outside the lock, so a slow
// connect does not hold up other threads.
Result<DatabasePool::Lease> DatabasePool::acquire() {
  {
    std::lock_guard lock(idle_.mu);
    if (idle_.closed) return Fail("sql: database is closed");
    if (!idle_.conns.empty()) {
      Lease lease = std::move(idle_.conns.back());
      idle_.conns.pop_back();
      return lease;
    }
  }
  try {
    return Lease(new Conn(connString_));
  } catch (const std::exception& e) {
    return Fail(ErrorText(e));
  }
}

void DatabasePool::release(Lease lease) {
  // A null lease or a closed connection is just destroyed. After Close, returned connections are
  // dropped too.
  if (!lease || !lease->conn.is_open()) return;
  std::lock_guard lock(idle_.mu);
  if (idle_.closed) return;
  idle_.conns.push_back(std::move(lease));
}

Result<void> DatabasePool::Ping() {
  auto noop = [](pqxx::connection&) {};
  return RunHere(noop);
}

Result<void> DatabasePool::Close() {
  std::vector<Lease> drop;
  {
    std::lock_guard lock(idle_.mu);
    idle_.closed = true;
    // The idle connections move into a local vector and are closed when it goes out of scope,
    // after the mutex is released.
    drop.swap(idle_.conns);
  }
  return Ok();
}

void DatabasePool::BoundByDeadline(pqxx::transaction_base& tx, Deadline deadline) {
  if (deadline == NoDeadline()) return;
  // Example: a deadline 2.5 s away gives "2500". One already passed gives a negative count, raised
  // to 1 below. The third argument, true, makes the setting last only until the transaction ends.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // 0 would mean "no limit" to the server.
  left = std::max<long long>(left, 1);
  tx.exec_params("SELECT set_config('statement_timeout', $1, true)", std::to_string(left));
}

std::string DatabasePool::ErrorText(const std::exception& e) const {
  std::string text = e.what();
  for (const auto& secret : secrets_) {
    // Resuming 5 characters past the match skips the "xxxxx" just written.
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 5))
      text.replace(pos, secret.size(), "xxxxx");
  }
  auto nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  for (std::string prefix : {"ERROR:  ", "FATAL:  "}) {
    if (text.starts_with(prefix)) {
      text.erase(0, prefix.size());
      break;
    }
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t')) text.pop_back();
  return text;
}

}  // namespace repository
