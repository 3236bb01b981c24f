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
    using R = std::invoke_result_t<F&>;
    co_return co_await net::co_spawn(
        pool_, [fn = std::move(f)]() mutable -> awaitable<R> { co_return fn(); }, net::use_awaitable);
  }

  net::thread_pool::executor_type Executor() { return pool_.get_executor(); }

 private:
  net::thread_pool pool_;
};
