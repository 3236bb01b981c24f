// The per-context gate: how many hold it at once, the order waiters get in, and waiters left
// behind when their context goes away.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/context_gate.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ContextGate, HoldersNeverExceedTheLimitAndWaitersEnterInOrder) {
  using Gate = ContextGate<struct OrderTag, 2>;
  net::io_context ioc;
  int holding = 0, most = 0;
  std::vector<int> entered;
  for (int i = 0; i < 6; ++i) {
    net::co_spawn(
        ioc,
        [&, i]() -> awaitable<void> {
          auto permit = co_await Gate::Enter();
          entered.push_back(i);
          most = std::max(most, ++holding);
          net::steady_timer hold(co_await net::this_coro::executor, 5ms);
          co_await hold.async_wait(net::use_awaitable);
          --holding;
        },
        net::detached);
  }
  ioc.run();
  EXPECT_EQ(most, 2);
  EXPECT_EQ(entered, (std::vector<int>{0, 1, 2, 3, 4, 5}));

  // A second context has a gate of its own.
  net::io_context other;
  bool in = false;
  net::co_spawn(other, [&]() -> awaitable<void> { auto p = co_await Gate::Enter(); in = true; }, net::detached);
  other.run();
  EXPECT_TRUE(in);
}

TEST(ContextGate, WaitersOfAContextThatGoesAwayAreReleased) {
  using Gate = ContextGate<struct ShutdownTag, 1>;
  auto frames = std::make_shared<int>(0);  // held by every live coroutine frame
  int entered = 0;
  {
    net::io_context ioc;
    for (int i = 0; i < 4; ++i) {
      net::co_spawn(
          ioc,
          [frames, &entered]() -> awaitable<void> {
            auto alive = frames;
            auto permit = co_await Gate::Enter();
            ++entered;
            net::steady_timer forever(co_await net::this_coro::executor, 1h);
            co_await forever.async_wait(net::use_awaitable);
          },
          net::detached);
    }
    ioc.run_for(20ms);
    EXPECT_EQ(entered, 1);  // three wait
    EXPECT_GT(frames.use_count(), 4);
  }
  EXPECT_EQ(frames.use_count(), 1);
}

}  // namespace
