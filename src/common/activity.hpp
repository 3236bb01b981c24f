#pragma once
#include <atomic>
#include <cstddef>
#include <string>

// Work outside any request that a graceful stop must let finish: the device-wide WAN changes
// running in the background and the provision worker's current item. Requests themselves are
// counted by the server. Internally synchronised; one instance is made at start-up and shared.
class Activity {
 public:
  enum Kind { Background, WorkerItem, kKinds };

  // Counts one piece of work for as long as it lives.
  class Scope {
   public:
    Scope(Activity* a, Kind k) : a_(a), k_(k) {
      if (a_) ++a_->counts_[k_];
    }
    Scope(Scope&& o) noexcept : a_(o.a_), k_(o.k_) { o.a_ = nullptr; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope& operator=(Scope&&) = delete;
    ~Scope() {
      if (a_) --a_->counts_[k_];
    }

   private:
    Activity* a_;
    Kind k_;
  };

  Scope Enter(Kind k) { return Scope(this, k); }
  std::size_t Count(Kind k) const { return counts_[k].load(); }
  std::size_t Total() const { return Count(Background) + Count(WorkerItem); }

  // Once set, loops that take on new work (the provision worker) stop after their current item.
  void BeginDrain() { draining_ = true; }
  bool Draining() const { return draining_.load(); }

 private:
  std::atomic<std::size_t> counts_[kKinds]{};
  std::atomic<bool> draining_{false};
};
