#pragma once
// A bounded, one-way channel of progress texts from a modem driver to whoever watches it.
//
//   auto ch = std::make_shared<ProgressChannel>(100);
//   co_await ch->Send("text");         // waits while the channel is full
//   auto m = co_await ch->Receive();   // nullopt once the channel is closed and drained
//   ch->Close();                       // by its owner, once, after the driver has returned
//
// Internally synchronised; a waiter costs a stored handler, not a thread, and resumes on its
// own executor.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/asio.hpp"
#include "common/resume.hpp"

namespace drivers {

class ProgressChannel {
 public:
  explicit ProgressChannel(std::size_t capacity) : capacity_(capacity) {}
  ProgressChannel(const ProgressChannel&) = delete;
  ProgressChannel& operator=(const ProgressChannel&) = delete;

  // Returns once the message is buffered or taken by a receiver. A send on a closed channel
  // is dropped rather than left waiting forever.
  awaitable<void> Send(std::string message) {
    co_await net::async_initiate<decltype(net::use_awaitable), void()>(
        [this, &message](auto handler) {
          std::move_only_function<void()> resume = ResumeOnOwnExecutor(std::move(handler));
          std::move_only_function<void(std::optional<std::string>)> receiver;
          {
            std::lock_guard lock(mu_);
            if (!closed_ && !receivers_.empty()) {
              receiver = std::move(receivers_.front());
              receivers_.pop_front();
            } else if (closed_ || buffer_.size() < capacity_) {
              if (!closed_) buffer_.push_back(std::move(message));
            } else {
              senders_.push_back({std::move(message), std::move(resume)});
              return;
            }
          }
          if (receiver) receiver(std::move(message));
          resume();
        },
        net::use_awaitable);
  }

  awaitable<std::optional<std::string>> Receive() {
    co_return co_await net::async_initiate<decltype(net::use_awaitable), void(std::optional<std::string>)>(
        [this](auto handler) {
          auto deliver = [h = std::move(handler)](std::optional<std::string> v) mutable {
            auto ex = net::get_associated_executor(h);
            net::post(ex, [h = std::move(h), v = std::move(v)]() mutable { h(std::move(v)); });
          };
          std::optional<std::string> value;
          std::move_only_function<void()> senderResume;
          {
            std::lock_guard lock(mu_);
            if (!buffer_.empty()) {
              value = std::move(buffer_.front());
              buffer_.pop_front();
              if (!senders_.empty()) {
                buffer_.push_back(std::move(senders_.front().message));
                senderResume = std::move(senders_.front().resume);
                senders_.pop_front();
              }
            } else if (!senders_.empty()) {
              value = std::move(senders_.front().message);
              senderResume = std::move(senders_.front().resume);
              senders_.pop_front();
            } else if (!closed_) {
              receivers_.push_back(std::move(deliver));
              return;
            }
          }
          if (senderResume) senderResume();
          deliver(std::move(value));
        },
        net::use_awaitable);
  }

  // Wakes every waiting receiver with nullopt; buffered messages can still be received.
  void Close() {
    std::deque<std::move_only_function<void(std::optional<std::string>)>> receivers;
    std::deque<Waiting> senders;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      receivers.swap(receivers_);
      senders.swap(senders_);
    }
    for (auto& r : receivers) r(std::nullopt);
    for (auto& s : senders) s.resume();
  }

 private:
  struct Waiting {
    std::string message;
    std::move_only_function<void()> resume;
  };

  const std::size_t capacity_;
  std::mutex mu_;
  bool closed_ = false;
  std::deque<std::string> buffer_;
  std::deque<Waiting> senders_;
  std::deque<std::move_only_function<void(std::optional<std::string>)>> receivers_;
};

}  // namespace drivers
