#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "common/asio.hpp"
#include "common/resume.hpp"

// At most `Limit` holders at a time on one execution context; the rest wait their turn in
// order, each costing a queued handler. Work that arrives in bursts (thousands of task polls
// falling due in the same tick) then runs a few at a time, and whatever else the context has
// to do (a new request) gets its turn between them instead of after the whole burst.
template <class Tag, std::size_t Limit>
class ContextGate final : public net::execution_context::service {
 public:
  static inline net::execution_context::id id;

  class Permit {
   public:
    Permit() = default;
    explicit Permit(ContextGate* gate) : gate_(gate) {}
    Permit(Permit&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        if (gate_) gate_->release();
        gate_ = std::exchange(o.gate_, nullptr);
      }
      return *this;
    }
    ~Permit() {
      if (gate_) gate_->release();
    }

   private:
    ContextGate* gate_ = nullptr;
  };

  explicit ContextGate(net::execution_context& ctx) : service(ctx) {}

  // The gate of the context the calling coroutine runs on.
  static awaitable<Permit> Enter() {
    auto ex = co_await net::this_coro::executor;
    auto& gate = net::use_service<ContextGate>(net::query(ex, net::execution::context));
    if (gate.tryEnter()) co_return Permit(&gate);
    co_await net::async_initiate<decltype(net::use_awaitable), void()>(
        [&gate](auto handler) {
          auto resume = ResumeOnOwnExecutor(std::move(handler));
          {
            std::lock_guard lock(gate.mu_);
            if (gate.held_ >= Limit && !gate.closed_) {
              gate.waiters_.push_back(std::move(resume));
              return;
            }
            ++gate.held_;
          }
          resume();
        },
        net::use_awaitable);
    co_return Permit(&gate);
  }

 private:
  bool tryEnter() {
    std::lock_guard lock(mu_);
    if (held_ >= Limit) return false;
    ++held_;
    return true;
  }

  void release() {
    std::move_only_function<void()> next;
    {
      std::lock_guard lock(mu_);
      if (waiters_.empty() || closed_) {
        --held_;
        return;
      }
      next = std::move(waiters_.front());  // the place passes on; `held_` stays
      waiters_.pop_front();
    }
    next();
  }

  // Waiters left now belong to a context that is going away: dropping them destroys their
  // frames, whose permits come back here, so they are dropped outside the lock.
  void shutdown() override {
    std::deque<std::move_only_function<void()>> dropped;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      dropped.swap(waiters_);
    }
  }

  std::mutex mu_;
  std::size_t held_ = 0;
  bool closed_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};
