#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

// A one-shot signal that work bound to someone else's lifetime (a client connection) watches,
// where a Deadline cannot say it. Fire() runs every subscriber once; subscribing after that
// runs the callback at once.
//
// Contract: Fire() and the subscribers' own code run on one strand, so a callback never runs
// after its subscription has been dropped on that strand.
class CancelSignal {
 public:
  using Callback = std::function<void()>;

  bool Fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

  void Fire() {
    std::map<std::uint64_t, Callback> run;
    {
      std::lock_guard lock(mu_);
      if (fired_) return;
      fired_ = true;
      run.swap(callbacks_);
    }
    for (auto& [id, fn] : run) fn();
  }

  std::uint64_t Subscribe(Callback fn) {
    {
      std::lock_guard lock(mu_);
      if (!fired_) {
        callbacks_.emplace(++next_, std::move(fn));
        return next_;
      }
    }
    fn();
    return 0;
  }

  void Unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mu_);
    callbacks_.erase(id);
  }

 private:
  mutable std::mutex mu_;
  bool fired_ = false;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Callback> callbacks_;
};

// May be null: nothing to watch.
using CancelToken = std::shared_ptr<CancelSignal>;

// Holds one subscription for a scope.
class CancelSubscription {
 public:
  CancelSubscription(CancelToken token, CancelSignal::Callback fn) : token_(std::move(token)) {
    if (token_) id_ = token_->Subscribe(std::move(fn));
  }
  ~CancelSubscription() {
    if (token_ && id_) token_->Unsubscribe(id_);
  }
  CancelSubscription(const CancelSubscription&) = delete;
  CancelSubscription& operator=(const CancelSubscription&) = delete;

 private:
  CancelToken token_;
  std::uint64_t id_ = 0;
};
