// The built executable as a process: start-up lines, .env handling and listener failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <thread>

#include <pqxx/pqxx>

#include "http_client.hpp"
#include "services.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds one run of the service: exitStatus is its exit code, 128 when a signal ended it (whatever
// the signal), or -1 when it was still running at the deadline; lines are its stdout, one entry
// per line.
struct Run {
  int exitStatus = -1;  // -1 while still running (then killed)
  std::vector<std::string> lines;
};

// Runs build/acsgate in `dir` with `env` for at most `wait`, then kills it.
Run runService(const fs::path& dir, const std::vector<std::string>& env, std::chrono::milliseconds wait) {
  // The child's stdout goes to a file in `dir`, so the lines can be read after the process has
  // ended or been killed.
  fs::path out = dir / "stdout.txt";
  // Flushing before the fork keeps anything still buffered from being written twice, once by each
  // copy of the process.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // The child starts in `dir`, so a .env there is found and none is seen elsewhere; any failure
    // before exec exits with 127.
    if (chdir(dir.c_str()) != 0) _exit(127);
    FILE* f = freopen(out.c_str(), "w", stdout);
    (void)f;
    // The environment is exactly `env` and nothing is inherited from the test, so each test
    // controls every variable the service sees.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string bin = std::string(ACSGATE_BINARY_DIR) + "/acsgate";
    char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
    // execve returns only on failure; _exit then ends the child without running the copied test
    // process's exit handlers.
    execve(bin.c_str(), argv, envp.data());
    _exit(127);
  }
  Run r;
  int status = 0;
  auto until = std::chrono::steady_clock::now() + wait;
  // Polls every 20ms without blocking until the deadline, so a process that exits early is
  // reported at once and not after the full wait.
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // The process was still running at the deadline: it is killed and reaped, and exitStatus stays
  // -1, which the tests read as "still serving".
  if (r.exitStatus == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // The file is read only after the process is gone, so the output is complete.
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) r.lines.push_back(line);
  return r;
}

// Returns the value of the ` msg=` attribute in a logfmt-style line, or "" when there is none. An
// unquoted value ends at the next space. A quoted value ends at the first unescaped quote, and a
// backslash takes the next character literally: `msg="a \"b\" c" port=1` gives `a "b" c`.
std::string msgOf(const std::string& line) {
  auto p = line.find(" msg=");
  if (p == std::string::npos) return "";
  std::string rest = line.substr(p + 5);
  if (rest.empty() || rest[0] != '"') return rest.substr(0, rest.find(' '));
  std::string out;
  // An unterminated quote yields everything to the end of the line; a backslash as the last
  // character is kept as is.
  for (std::size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
    if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
    out += rest[i];
  }
  return out;
}

class Startup : public ::testing::Test {
 protected:
  // The pid and the test name make each test's directory unique across parallel processes and
  // across tests.
  fs::path dir = fs::temp_directory_path() / ("acsgate-e2e-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  // Replaces .env in the test's directory; the temporary stream is flushed and closed at the end
  // of the statement.
  void writeEnv(const std::string& text) { std::ofstream(dir / ".env") << text; }
};

// With no .env and no DATABASE_URL, the first five messages must come in this order. The NBI URL
// only has to be echoed back, and no line may carry a source= attribute.
TEST_F(Startup, LinesInOrderWithoutEnvFileOrStores) {
  int port = testsupport::FreeLoopbackPort();
  auto r = runService(dir, {"PORT=" + std::to_string(port), "GENIEACS_NBI_URL=http://127.0.0.1:9/nbi/"}, 1500ms);
  EXPECT_EQ(r.exitStatus, -1) << "the service should still be serving";
  std::vector<std::string> msgs;
  for (auto& l : r.lines) msgs.push_back(msgOf(l));
  std::vector<std::string> expected = {
      "File .env tidak ditemukan, menggunakan variabel environment bawaan.",
      "ℹ️ DATABASE_URL kosong, menggunakan NoOp WAN Repository (hanya log)",
      "API Backend berjalan",
      "Terhubung ke GenieACS",
      "Provision worker tidak aktif (NoOp repository)",
  };
  // Checked first so that slicing `msgs` by expected.size() stays within range.
  ASSERT_GE(msgs.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(msgs.begin(), msgs.begin() + expected.size()), expected);
  EXPECT_NE(r.lines[0].find("level=WARN"), std::string::npos);
  EXPECT_NE(r.lines[2].find("port=" + std::to_string(port) + " url=http://localhost:" + std::to_string(port)),
            std::string::npos) << r.lines[2];
  EXPECT_NE(r.lines[3].find("url=http://127.0.0.1:9/nbi/"), std::string::npos);
  for (auto& l : r.lines) EXPECT_EQ(l.find("source="), std::string::npos);
}

// A PORT in .env beats the process environment, the unreachable REDIS_URL must be logged as a WARN
// with its error, and the file's DEBUG_MODE=true must not add source= to any line.
TEST_F(Startup, EnvFileWinsButCannotTurnOnDebug) {
  int envPort = testsupport::FreeLoopbackPort();
  int filePort = testsupport::FreeLoopbackPort();
  writeEnv("PORT=" + std::to_string(filePort) + "\nDEBUG_MODE=true\nREDIS_URL=redis://127.0.0.1:1\n");
  auto r = runService(dir, {"PORT=" + std::to_string(envPort)}, 2500ms);
  EXPECT_EQ(r.exitStatus, -1);
  bool sawPort = false, sawRedisWarn = false;
  for (auto& l : r.lines) {
    // This is reassigned for each matching line, so the last such line decides.
    if (msgOf(l) == "API Backend berjalan") sawPort = l.find("port=" + std::to_string(filePort)) != std::string::npos;
    if (msgOf(l) == "Gagal terhubung ke Redis, berjalan tanpa cache") {
      sawRedisWarn = l.find("level=WARN") != std::string::npos &&
                     l.find("error=\"failed to connect to redis: ") != std::string::npos;
    }
    EXPECT_EQ(l.find("source="), std::string::npos) << l;
  }
  EXPECT_TRUE(sawPort);
  EXPECT_TRUE(sawRedisWarn);
}

TEST_F(Startup, ListenerFailuresExitWithStatusOne) {
  // A PORT value followed by an inline comment: the service must end with status 1 and an
  // INFO-level last line.
  writeEnv("PORT=8080 # trailing comment\n");
  auto bad = runService(dir, {}, 5000ms);
  EXPECT_EQ(bad.exitStatus, 1);
  ASSERT_FALSE(bad.lines.empty());
  EXPECT_NE(bad.lines.back().find("level=INFO"), std::string::npos);

  // The .env is removed so that the second run takes PORT from its environment only.
  fs::remove(dir / ".env");
  // A port already taken.
  net::io_context io;
  // Binding port 0 gets a free port from the OS; holding it open makes the service's own bind
  // fail, and its last line must carry the OS text "address already in use".
  net::ip::tcp::acceptor taken(io, net::ip::tcp::endpoint(net::ip::tcp::v4(), 0));
  auto busy = runService(dir, {"PORT=" + std::to_string(taken.local_endpoint().port())}, 5000ms);
  EXPECT_EQ(busy.exitStatus, 1);
  ASSERT_FALSE(busy.lines.empty());
  EXPECT_NE(busy.lines.back().find("address already in use"), std::string::npos) << busy.lines.back();
}

TEST_F(Startup, DatabaseDownFallsBackToNoOp) {
  int port = testsupport::FreeLoopbackPort();
  // connect_timeout=2 makes the database attempt fail well inside the 6000ms window, so the
  // service must fall back and still be running at the end.
  auto r = runService(dir, {"PORT=" + std::to_string(port), "DATABASE_URL=postgresql://nobody@127.0.0.1:1/none?connect_timeout=2"},
                      6000ms);
  EXPECT_EQ(r.exitStatus, -1);
  bool fallback = false, worker = false;
  for (auto& l : r.lines) {
    auto m = msgOf(l);
    // The prefix is checked on the decoded message, and the fallback sentence on the raw line,
    // because it follows the error text.
    if (m.rfind("⚠️ Gagal koneksi ke PostgreSQL: ", 0) == 0 && l.find(". Fallback ke NoOp Repository.") != std::string::npos)
      fallback = true;
    if (m == "Provision worker tidak aktif (NoOp repository)") worker = true;
  }
  EXPECT_TRUE(fallback);
  EXPECT_TRUE(worker);
}

TEST_F(Startup, ServesItsBuiltInDocumentation) {
  int port = testsupport::FreeLoopbackPort();
  // Ask while the service runs; give up quietly when it never answers (the checks then fail).
  auto fetched = std::async(std::launch::async, [port] {
    for (int i = 0; i < 100; ++i) {
      try {
        return testsupport::Request(static_cast<unsigned short>(port), "GET", "/swagger/openapi.yaml");
      } catch (const std::exception&) {
        std::this_thread::sleep_for(20ms);
      }
    }
    // An empty result when no attempt got a reply.
    return testsupport::HttpResult{};
  });
  auto r = runService(dir, {"PORT=" + std::to_string(port)}, 2500ms);
  auto doc = fetched.get();
  EXPECT_EQ(doc.status, 200);
  EXPECT_TRUE(doc.body.starts_with("openapi: 3.0.3\n"));
  EXPECT_NE(doc.body.find("  - url: http://127.0.0.1\n"), std::string::npos);
  for (auto& l : r.lines) EXPECT_NE(msgOf(l), "Gagal membaca swagger/openapi.yaml") << l;
}

}  // namespace

namespace {

TEST_F(Startup, DatabaseUpStartsTheQueueAndTheWorker) {
  ACSGATE_SERVICE_OR_SKIP(admin, "ACSGATE_TEST_DATABASE_URL");
  testsupport::TempDatabase db(admin);
  auto msgsOf = [](const auto& r) {
    std::vector<std::string> msgs;
    for (auto& l : r.lines) msgs.push_back(msgOf(l));
    return msgs;
  };
  int port = testsupport::FreeLoopbackPort();
  auto up = runService(dir, {"PORT=" + std::to_string(port), "DATABASE_URL=" + db.URL()}, 2000ms);
  EXPECT_EQ(up.exitStatus, -1);
  std::vector<std::string> expected = {
      "File .env tidak ditemukan, menggunakan variabel environment bawaan.",
      "✅ Terhubung ke PostgreSQL Database!",
      "✅ Provision Queue aktif (PostgreSQL)!",
      "API Backend berjalan",
      "Terhubung ke GenieACS",
      "Provision worker started (interval: 30s)",
  };
  // Unlike the first test, the whole output must be exactly these six lines.
  EXPECT_EQ(msgsOf(up), expected);

  // The queue's schema cannot be made (a view holds its name): the WAN store stays, the
  // queue falls back and no worker runs.
  {
    pqxx::connection conn(db.URL());
    // The nontransaction runs each statement on its own, and the connection closes at the end of
    // the block, before the second run starts.
    pqxx::nontransaction tx(conn);
    tx.exec("DROP TABLE provision_queue CASCADE");
    tx.exec("CREATE VIEW provision_queue AS SELECT 1 AS id");
  }
  auto broken = runService(dir, {"PORT=" + std::to_string(port), "DATABASE_URL=" + db.URL()}, 2000ms);
  auto msgs = msgsOf(broken);
  // Indices 1, 2 and 5 are read below, so at least six messages are needed.
  ASSERT_GE(msgs.size(), 6u);
  EXPECT_EQ(msgs[1], "✅ Terhubung ke PostgreSQL Database!");
  EXPECT_TRUE(msgs[2].starts_with("⚠️ Gagal init provision repository: failed to init provision schema: ")) << msgs[2];
  EXPECT_TRUE(msgs[2].ends_with(". Fallback ke NoOp.")) << msgs[2];
  EXPECT_EQ(msgs[5], "Provision worker tidak aktif (NoOp repository)");
}

}  // namespace
