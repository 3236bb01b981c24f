#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/asio.hpp"
#include "common/resume.hpp"

// An asynchronous mutex per key: holders of different keys never wait on each other, and a
// waiter costs a timer, not a thread. Internally synchronised; share it freely.
class KeyedMutex : public std::enable_shared_from_this<KeyedMutex> {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(std::shared_ptr<KeyedMutex> owner, std::string key) : owner_(std::move(owner)), key_(std::move(key)) {}
    Guard(Guard&& o) noexcept : owner_(std::move(o.owner_)), key_(std::move(o.key_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::move(o.owner_);
        key_ = std::move(o.key_);
      }
      return *this;
    }
    ~Guard() { release(); }

   private:
    void release() {
      if (owner_) owner_->unlock(key_);
      owner_.reset();
    }
    std::shared_ptr<KeyedMutex> owner_;
    std::string key_;
  };

  awaitable<Guard> Lock(std::string key) {
    co_await net::async_initiate<decltype(net::use_awaitable), void()>(
        [this, &key](auto handler) {
          // Resumes the waiter on its own executor, whichever thread hands the lock over.
          auto resume = ResumeOnOwnExecutor(std::move(handler));
          std::lock_guard lock(mu_);
          auto& e = entries_[key];
          if (!e.held) {
            e.held = true;
            resume();
          } else {
            e.waiters.push_back(std::move(resume));
          }
        },
        net::use_awaitable);
    co_return Guard(shared_from_this(), key);
  }

 private:
  struct Entry {
    bool held = false;
    std::deque<std::move_only_function<void()>> waiters;
  };

  void unlock(const std::string& key) {
    std::move_only_function<void()> next;
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(key);
      if (it == entries_.end()) return;
      if (it->second.waiters.empty()) {
        entries_.erase(it);
        return;
      }
      next = std::move(it->second.waiters.front());
      it->second.waiters.pop_front();  // ownership passes on; `held` stays true
    }
    next();
  }

  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};
