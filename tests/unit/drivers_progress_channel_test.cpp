/*
 * Checks the bounded ProgressChannel with one sending and one receiving coroutine on a single
 * io_context: a Send waits while the buffer is full, messages arrive in order, Close ends a
 * waiting Receive with nullopt, and a Send after Close still completes but delivers nothing.
 */
#include <gtest/gtest.h>

#include "drivers/progress_channel.hpp"

namespace drivers {
namespace {

awaitable<void> sendAll(std::shared_ptr<ProgressChannel> ch, int n, int* sent) {
  for (int i = 0; i < n; ++i) {
    std::string m = "m" + std::to_string(i);
    co_await ch->Send(std::move(m));
    ++*sent;
  }
  ch->Close();
}

awaitable<void> receiveAll(std::shared_ptr<ProgressChannel> ch, std::vector<std::string>* got) {
  while (true) {
    auto m = co_await ch->Receive();
    if (!m) co_return;
    got->push_back(std::move(*m));
  }
}

TEST(ProgressChannel, SendsWaitForRoomAndEveryMessageArrivesInOrder) {
  net::io_context io;
  // With room for two, the sender finishes "m0" and "m1" and suspends on "m2" until the receiver
  // starts draining.
  auto ch = std::make_shared<ProgressChannel>(2);
  int sent = 0;
  std::vector<std::string> got;
  net::co_spawn(io, sendAll(ch, 5, &sent), net::detached);
  io.poll();  // run() would wait for the suspended sender
  EXPECT_EQ(sent, 2);  // the third send waits: nobody receives yet
  net::co_spawn(io, receiveAll(ch, &got), net::detached);
  io.run();
  EXPECT_EQ(sent, 5);
  EXPECT_EQ(got, (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4"}));
}

TEST(ProgressChannel, CloseEndsAWaitingReceiverAndDropsLateSends) {
  net::io_context io;
  auto ch = std::make_shared<ProgressChannel>(100);
  std::vector<std::string> got;
  bool ended = false;
  // The completion handler runs only when receiveAll returns, that is, once Receive yields
  // nullopt.
  net::co_spawn(io, receiveAll(ch, &got), [&](std::exception_ptr) { ended = true; });
  io.poll();
  EXPECT_FALSE(ended);
  ch->Close();
  int sent = 0;
  net::co_spawn(io, sendAll(ch, 1, &sent), net::detached);
  io.run();
  EXPECT_TRUE(ended);
  // The late send completed without waiting, yet nothing reached the receiver.
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace drivers
