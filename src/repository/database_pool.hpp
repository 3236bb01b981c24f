#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pqxx/pqxx>

#include "common/asio.hpp"
#include "common/blocking_pool.hpp"
#include "common/deadline.hpp"
#include "common/result.hpp"

namespace repository {
namespace detail {

// Work for the pool goes through a plain coroutine function that holds it as a by-value
// parameter. BlockingPool::Run instead hands co_spawn a lambda coroutine, and g++ 12 with
// Boost 1.74 frees that frame at a wrong address (heap corruption, seen under ASan).
template <class F>
awaitable<std::invoke_result_t<F&>> callWork(F fn) {
  co_return fn();
}

}  // namespace detail

// The one PostgreSQL connection pool of the process: opened by the WAN store, borrowed by the
// provision store. Safe for concurrent use. Work runs on the pool's own threads with a
// connection taken from an idle list (opened on demand); a connection that broke is dropped, so
// the next call connects afresh. Connecting is bounded by 5 seconds unless the connection
// string sets its own connect_timeout.
class DatabasePool {
 public:
  explicit DatabasePool(std::string connString, std::size_t threads = 4);
  ~DatabasePool();
  DatabasePool(const DatabasePool&) = delete;
  DatabasePool& operator=(const DatabasePool&) = delete;

  // fn(pqxx::connection&) -> T on a pool thread; Result<T> back on the caller's executor.
  // Library exceptions become errors with the server's message. Work that has not started when
  // the deadline passes fails with "context deadline exceeded"; statements inside fn are
  // bounded by the deadline when fn calls BoundByDeadline on its transaction.
  template <class F>
  auto Run(F fn, Deadline deadline = NoDeadline())
      -> awaitable<Result<std::invoke_result_t<F&, pqxx::connection&>>> {
    using T = std::invoke_result_t<F&, pqxx::connection&>;
    auto work = [this, fn = std::move(fn), deadline]() mutable -> Result<T> { return RunHere(fn, deadline); };
    co_return co_await net::co_spawn(pool_.Executor(), detail::callWork(std::move(work)), net::use_awaitable);
  }

  // Same as Run, on the calling thread: for start-up, which may block.
  template <class F>
  auto RunHere(F& fn, Deadline deadline = NoDeadline()) -> Result<std::invoke_result_t<F&, pqxx::connection&>>;

  // Opens (or reuses) one connection.
  Result<void> Ping();
  // Drops every idle connection; later calls fail with "sql: database is closed".
  Result<void> Close();

  // Sets the transaction's statement_timeout to what is left until the deadline.
  static void BoundByDeadline(pqxx::transaction_base& tx, Deadline deadline);

  // The first line of a library error, without libpq's "ERROR:" prefix, and with the
  // connection string's password masked: libpq repeats parts of a malformed connection string
  // in its errors, and start-up logs them.
  std::string ErrorText(const std::exception& e) const;

 private:
  struct Conn;
  struct ConnDeleter {
    void operator()(Conn* c) const;
  };
  using Lease = std::unique_ptr<Conn, ConnDeleter>;
  Result<Lease> acquire();
  void release(Lease lease);
  static pqxx::connection& connectionOf(Conn& c);

  std::string connString_;
  std::vector<std::string> secrets_;
  struct Idle {
    std::mutex mu;
    std::vector<Lease> conns;
    bool closed = false;
  } idle_;
  // Last member: its threads are joined before the idle connections are destroyed.
  BlockingPool pool_;
};

template <class F>
auto DatabasePool::RunHere(F& fn, Deadline deadline) -> Result<std::invoke_result_t<F&, pqxx::connection&>> {
  using T = std::invoke_result_t<F&, pqxx::connection&>;
  if (Clock::now() >= deadline) return Fail("context deadline exceeded");
  auto lease = acquire();
  if (!lease) return Fail(lease.error());
  pqxx::connection& conn = connectionOf(**lease);
  try {
    if constexpr (std::is_void_v<T>) {
      fn(conn);
      release(std::move(*lease));
      return Ok();
    } else {
      T value = fn(conn);
      release(std::move(*lease));
      return value;
    }
  } catch (const pqxx::broken_connection& e) {
    return Fail(ErrorText(e));  // the lease goes with the broken connection
  } catch (const std::exception& e) {
    std::string text = ErrorText(e);
    if (conn.is_open()) release(std::move(*lease));
    return Fail(std::move(text));
  }
}

}  // namespace repository
