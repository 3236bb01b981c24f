/*
 * Supports tests that need outside services. It decides whether those services are required, finds
 * free loopback ports and speaks a minimal RESP client to Redis. PrivateRedis runs a redis-server
 * child in its own temporary directory; Start waits for a PING reply, and Stop or the destructor
 * reaps the child. TempDatabase creates a uniquely named PostgreSQL database in its constructor
 * and drops it once, through Drop or the destructor. CapturedLog swaps the logger's sink to
 * collect lines.
 */
#include "services.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include <pqxx/pqxx>

#include "logger/logger.hpp"

namespace testsupport {
namespace {

// A name containing a slash is used as given. Otherwise the first executable match along PATH
// wins, and if none exists the bare name is returned unchanged.
std::string findExecutable(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry stands for the current directory.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

void sleepBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

}  // namespace

std::optional<std::string> ServiceEnv(const char* name) {
  const char* v = std::getenv(name);
  // Treats an unset variable and an empty one the same.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

bool ServicesRequired() {
  auto v = ServiceEnv("ACSGATE_REQUIRE_SERVICES");
  // Only the exact value "1" counts.
  return v && *v == "1";
}

// Binds port 0 on loopback, reads back the port the kernel assigned, then closes the socket.
// Returns 0 if any step fails.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

namespace {

// Just enough RESP for test set-up and inspection: one request, one non-nested reply.
class RespConnection {
 public:
  explicit RespConnection(const std::string& address) {
    // Splits host from port at the last colon. An address without a colon leaves fd_ at -1, so
    // ok() is false.
    auto colon = address.rfind(':');
    if (colon == std::string::npos) return;
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    // Two-second send and receive time-outs make a silent server end fill() instead of blocking
    // it.
    timeval tv{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &addr.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RespConnection() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  Result<std::optional<std::string>> call(const std::vector<std::string>& args) {
    // Encodes an array of bulk strings: {"GET","k"} becomes *2\r\n$3\r\nGET\r\n$1\r\nk\r\n.
    std::string req = "*" + std::to_string(args.size()) + "\r\n";
    for (const auto& a : args) req += "$" + std::to_string(a.size()) + "\r\n" + a + "\r\n";
    // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. A partial send counts as failure.
    if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return Fail("send failed");
    auto line = readLine();
    if (!line || line->empty()) return Fail("no reply");
    std::string body = line->substr(1);
    switch ((*line)[0]) {
      case '+':
      // Simple strings and integers both come back as their text.
      case ':': return std::optional<std::string>(body);
      case '-': return Fail(body);
      case '$': {
        long n = std::stol(body);
        // A negative length is a null bulk reply: success with no value.
        if (n < 0) return std::optional<std::string>();
        std::string data;
        // Bulk data is followed by CRLF, so n + 2 bytes must be buffered before slicing.
        while (buf_.size() < static_cast<size_t>(n) + 2) {
          if (!fill()) return Fail("short reply");
        }
        data = buf_.substr(0, n);
        buf_.erase(0, n + 2);
        return std::optional<std::string>(data);
      }
      default: return Fail("unexpected reply " + *line);
    }
  }

 private:
  // Appends one recv's worth of bytes. Returns false on close, error or time-out.
  bool fill() {
    char chunk[4096];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  // Returns the next CRLF-terminated line, reading more as needed. Bytes after it stay in buf_ for
  // the bulk payload.
  std::optional<std::string> readLine() {
    for (;;) {
      auto pos = buf_.find("\r\n");
      if (pos != std::string::npos) {
        std::string line = buf_.substr(0, pos);
        buf_.erase(0, pos + 2);
        return line;
      }
      if (!fill()) return std::nullopt;
    }
  }

  int fd_ = -1;
  std::string buf_;
};

}  // namespace

// Opens a new connection for each call. When a password is set it sends AUTH first, and an AUTH
// error is returned as is.
Result<std::optional<std::string>> RedisCommand(const std::string& address, const std::string& password,
                                                const std::vector<std::string>& args) {
  RespConnection conn(address);
  if (!conn.ok()) return Fail("cannot connect to " + address);
  if (!password.empty()) {
    auto auth = conn.call({"AUTH", password});
    if (!auth) return auth;
  }
  return conn.call(args);
}

// ---- PrivateRedis ----

PrivateRedis::PrivateRedis(std::string password) : password_(std::move(password)), port_(FreeLoopbackPort()) {
  // mkdtemp replaces the X's. On failure dir_ stays empty and Start refuses to run.
  char tmpl[] = "/tmp/acsgate-redis-XXXXXX";
  if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
}

PrivateRedis::~PrivateRedis() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

Result<void> PrivateRedis::Start() {
  // Already running counts as success.
  if (pid_ > 0) return Ok();
  if (dir_.empty() || port_ == 0) return Fail("no temp dir or port for redis-server");
  std::string binary = findExecutable(ServiceEnv("ACSGATE_TEST_REDIS_SERVER").value_or("redis-server"));
  // Turns off snapshots and the append-only file and keeps the server in the foreground. The empty
  // logfile sends logs to stdout, which the child points at redis.log.
  std::vector<std::string> args{binary,     "--port",        std::to_string(port_), "--bind", "127.0.0.1",
                                "--save",   "",              "--appendonly",        "no",     "--daemonize",
                                "no",       "--dir",         dir_,                  "--logfile", ""};
  if (!password_.empty()) {
    args.emplace_back("--requirepass");
    args.push_back(password_);
  }
  std::vector<char*> argv;
  // argv points into the strings in args, which stay alive until the fork; the child gets its own
  // copy of them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string logPath = dir_ + "/redis.log";
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) return Fail("fork failed");
  if (pid == 0) {
    // The server must not outlive a test process that crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl ran, the death signal would never come, so the child leaves
    // on its own.
    if (getppid() != parent) _exit(127);
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // execv returns only on failure; _exit then ends the forked copy without running the parent's
    // exit handlers.
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;

  // Readiness wait, bounded so that a server that never comes up fails the test.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    // A reaped child means redis-server has already exited, for example over a taken port or a
    // missing binary.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return Fail("redis-server exited during start-up (see " + logPath + ")");
    }
    auto pong = RedisCommand(Address(), password_, {"PING"});
    // Up to 200 tries with 50 ms sleeps, so at least ten seconds pass before giving up.
    if (pong && *pong == std::optional<std::string>("PONG")) return Ok();
    sleepBriefly();
  }
  // Kills and reaps the unresponsive child before reporting failure.
  Stop();
  return Fail("redis-server did not answer on " + Address());
}

void PrivateRedis::Stop() {
  if (pid_ <= 0) return;
  // Sends SIGTERM, then polls for about ten seconds before SIGKILL and a blocking wait. Every path
  // resets pid_, so repeated calls do nothing.
  kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    sleepBriefly();
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// ---- TempDatabase ----

TempDatabase::TempDatabase(std::string adminURL) : adminURL_(std::move(adminURL)) {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // Combines the process id, a process-wide counter and a random number so parallel test processes
  // and several instances in one process get distinct names.
  name_ = "acsgate_t_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(rd() % 100000);
  pqxx::connection admin(adminURL_);
  pqxx::nontransaction tx(admin);
  // The name is ours (letters, digits, underscores): safe to place in the statement.
  tx.exec("CREATE DATABASE " + name_);
  // The dbname keyword is appended as text, so adminURL_ has to be in keyword=value form.
  url_ = adminURL_ + " dbname=" + name_;
}

TempDatabase::~TempDatabase() {
  try {
    // Exceptions from Drop are swallowed, because an exception leaving a destructor would call
    // std::terminate.
    Drop();
  } catch (...) {
  }
}

void TempDatabase::Drop() {
  if (dropped_) return;
  // The flag is set before the attempt, so a failed drop is not tried again.
  dropped_ = true;
  pqxx::connection admin(adminURL_);
  pqxx::nontransaction tx(admin);
  // WITH (FORCE) ends connections still open on the database, so the drop does not wait for them.
  tx.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

// ---- CapturedLog ----

CapturedLog::CapturedLog() {
  // The sink may be called from any thread, so each append holds mu_. The destructor resets the
  // sink to null.
  logger::SetSink([this](std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  });
}

CapturedLog::~CapturedLog() { logger::SetSink(nullptr); }

std::vector<std::string> CapturedLog::Lines() const {
  std::lock_guard lock(mu_);
  // Returns a copy taken under the lock, so callers read it without holding mu_.
  return lines_;
}

bool CapturedLog::HasInfo(std::string_view msg) const {
  // Matches INFO lines that end with the message quoted the way the logger quotes values.
  std::string tail = " msg=" + logger::QuoteValue(msg);
  std::lock_guard lock(mu_);
  for (const auto& line : lines_) {
    if (line.find(" level=INFO ") != std::string::npos && line.ends_with(tail)) return true;
  }
  return false;
}

}  // namespace testsupport
