// A graceful stop of the real executable: SIGTERM during a WAN change lets the change finish,
// answer and write its log entry, and the process then exits 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "http_client.hpp"
#include "services.hpp"
#include "simulator.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kAPIKey = "shutdown-test-key";

// The status of GET `target`, 0 when no connection could be made or no reply came back.
int statusOf(int port, const std::string& target) {
  try {
    return testsupport::Request(port, "GET", target).status;
  } catch (const std::exception&) {
    return 0;
  }
}

class Shutdown : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("acsgate-shutdown-" + std::to_string(getpid()));
  pid_t pid = -1;
  int port = testsupport::FreeLoopbackPort();

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir);
  }

  void start(const std::string& nbiURL) {
    std::fflush(stdout);
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      if (!freopen((dir / "stdout.txt").c_str(), "w", stdout)) _exit(127);
      std::string portEnv = "PORT=" + std::to_string(port), nbi = "GENIEACS_NBI_URL=" + nbiURL,
                  key = std::string("STATIC_API_KEY=") + kAPIKey;
      char* envp[] = {portEnv.data(), nbi.data(), key.data(), nullptr};
      std::string bin = std::string(ACSGATE_BINARY_DIR) + "/acsgate";
      char* argv[] = {bin.data(), nullptr};
      execve(bin.c_str(), argv, envp);
      _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (statusOf(port, "/healthz") == 200) return;
      std::this_thread::sleep_for(25ms);
    }
    FAIL() << "the service did not start";
  }

  // The exit status, or -1 when the process is still running after `wait`.
  int exitWithin(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  std::string log() {
    std::ifstream in(dir / "stdout.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(Shutdown, SigtermLetsARunningWANChangeFinishThenExitsZero) {
  acssim::Simulator sim;
  sim.Start();
  sim.LoadDemoDevices();
  start(sim.BaseURL());
  const std::string id = acssim::DeviceId("00259E", "EG8145V5", "48575443C1D2E3F4");  // the demo Huawei ONT

  // With the production timings a patch takes several seconds: a task, a refresh, a pause.
  auto reply = std::async(std::launch::async, [&] {
    return testsupport::Request(port, "PATCH", "/api/devices/" + id + "/wan/pppoe/1/1",
                                {{"X-API-Key", kAPIKey}, {"Content-Type", "application/json"}}, R"({"vlan_id":321})");
  });
  std::this_thread::sleep_for(700ms);
  ASSERT_EQ(kill(pid, SIGTERM), 0);

  auto r = reply.get();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(exitWithin(20s), 0);
  std::string out = log();
  EXPECT_NE(out.find("shutdown: draining"), std::string::npos) << out;
  EXPECT_NE(out.find("[NoOpWANRepository] Simulated saving WAN Provisioning for Device " + id), std::string::npos) << out;
  EXPECT_NE(out.find("shutdown: drained"), std::string::npos) << out;
  EXPECT_LT(out.find("[NoOpWANRepository]"), out.find("shutdown: drained"));
  // No new connection is taken once the drain began.
  EXPECT_EQ(statusOf(port, "/healthz"), 0);
}

TEST_F(Shutdown, AnIdleServiceExitsZeroAtOnceAndASecondSignalEndsADrain) {
  acssim::Simulator sim;
  sim.Start();
  sim.LoadDemoDevices();
  start(sim.BaseURL());
  ASSERT_EQ(kill(pid, SIGINT), 0);
  EXPECT_EQ(exitWithin(10s), 0) << log();

  start(sim.BaseURL());
  sim.SetHang(true);  // the device list now waits for an NBI that never answers
  auto reply = std::async(std::launch::async, [&] {
    try {
      testsupport::Request(port, "GET", "/api/devices", {{"X-API-Key", kAPIKey}});
    } catch (const std::exception&) {
    }
  });
  std::this_thread::sleep_for(300ms);
  kill(pid, SIGTERM);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(exitWithin(200ms), -1) << "the first signal drains";
  kill(pid, SIGTERM);
  EXPECT_NE(exitWithin(10s), -1) << "a second signal ends the process";
  sim.SetHang(false);
  reply.wait();
}

}  // namespace
