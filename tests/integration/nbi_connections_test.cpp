// Kept NBI connections against the simulator: reuse, a connection the NBI has closed, and a
// request the NBI drops on a kept connection (sent again only when it changes nothing).
#include <gtest/gtest.h>

#include "acs/nbi_transport.hpp"
#include "service_harness.hpp"
#include "simulator.hpp"

namespace {

using namespace std::chrono_literals;

struct Call {
  std::string method;
  std::string path;
  std::string body;
  std::chrono::milliseconds pauseBefore{0};
  std::function<void()> before;  // runs on the test's thread, between calls
};

class NBIConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.Start();
    device_ = sim_.LoadDemoDevices().front();
    transport_ = acs::NewHTTPTransport(2000ms);
  }

  // The calls one after another in one io_context, as one I/O thread makes them.
  std::vector<Result<acs::HttpReply>> run(std::vector<Call> calls) {
    using Replies = std::vector<Result<acs::HttpReply>>;
    return testsupport::RunSync<Replies>([&]() -> awaitable<Replies> {
      Replies out;
      net::steady_timer pause(co_await net::this_coro::executor);
      for (auto& c : calls) {
        if (c.pauseBefore.count()) {
          pause.expires_after(c.pauseBefore);
          co_await pause.async_wait(net::use_awaitable);
        }
        if (c.before) c.before();
        out.push_back(co_await transport_->Do(c.method, sim_.BaseURL() + c.path, c.body, DeadlineIn(2s)));
      }
      co_return out;
    });
  }
  std::size_t logged(const std::string& method, const std::string& target) {
    std::size_t n = 0;
    for (auto& r : sim_.Requests()) n += r.method == method && r.target == target;
    return n;
  }

  acssim::Simulator sim_;
  std::string device_;
  std::shared_ptr<acs::Transport> transport_;
};

const std::string kList = "/devices/?query=%7B%7D&projection=_id";

TEST_F(NBIConnections, CallsInOneContextShareOneConnection) {
  auto replies = run({{"GET", kList}, {"GET", kList}, {"GET", "/faults/?query=%7B%7D"}});
  for (auto& r : replies) {
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(sim_.Connections(), 1u);
}

TEST_F(NBIConnections, AConnectionTheNBIClosedIsNotUsed) {
  sim_.SetKeepAliveTimeout(50ms);
  auto replies = run({{"GET", kList}, {"GET", kList, "", 300ms}});
  for (auto& r : replies) ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(sim_.Connections(), 2u);

  // Going down closes the kept connection: the next call finds the listener gone.
  auto down = run({{"GET", kList}, {"POST", "/devices/" + acs::EscapePathSegment(device_) + "/tasks", R"({"name":"reboot"})",
                                    0ms, [&] { sim_.SetDown(true); }}});
  sim_.SetDown(false);
  ASSERT_TRUE(down[0].has_value());
  ASSERT_FALSE(down[1].has_value());
  EXPECT_TRUE(down[1].error().transport);
  EXPECT_NE(down[1].error().message.find(": connect: "), std::string::npos) << down[1].error().message;
}

TEST_F(NBIConnections, ADroppedRequestGoesAgainOnlyWhenItChangesNothing) {
  // The simulator, like the real server, drops both without a reply.
  const std::string badQuery = "/devices/?query=%7B%22_id%22%3A%7B%22%24regex%22%3A5%7D%7D";
  const std::string taskPath = "/devices/" + acs::EscapePathSegment(device_) + "/tasks";
  auto replies = run({{"GET", kList}, {"GET", badQuery}, {"GET", kList}, {"POST", taskPath, R"({"name":"nope"})"}});
  ASSERT_TRUE(replies[0].has_value());
  ASSERT_TRUE(replies[2].has_value());
  ASSERT_FALSE(replies[1].has_value());
  ASSERT_FALSE(replies[3].has_value());
  EXPECT_TRUE(replies[1].error().transport);
  EXPECT_TRUE(replies[3].error().transport);
  EXPECT_EQ(logged("GET", badQuery), 2u);  // once on the kept connection, once on a new one
  EXPECT_EQ(logged("POST", taskPath), 1u);
  EXPECT_NE(replies[3].error().message.find("\": read: "), std::string::npos) << replies[3].error().message;
}

}  // namespace
