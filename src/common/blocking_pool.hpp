#pragma once
#include <exception>
#include <optional>
#include <type_traits>

#include "common/asio.hpp"

// Blocking libraries (hiredis, libpqxx) run here, never on an I/O thread. The awaiting
// coroutine resumes on its own executor once the call returns.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads) : pool_(threads) {}
  ~BlockingPool() { pool_.join(); }

  template <class F>
  auto Run(F f) -> awaitable<std::invoke_result_t<F&>> {
    // A plain coroutine function taking the work by value: g++ 12 frees the frames of
    // lambda coroutines handed to co_spawn at the wrong address.
    co_return co_await net::co_spawn(pool_, callWork(std::move(f)), net::use_awaitable);
  }

  net::thread_pool::executor_type Executor() { return pool_.get_executor(); }

 private:
  template <class F>
  static auto callWork(F fn) -> awaitable<std::invoke_result_t<F&>> {
    co_return fn();
  }
  net::thread_pool pool_;
};
