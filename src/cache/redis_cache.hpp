#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache/cache_interface.hpp"
#include "common/blocking_pool.hpp"

struct redisContext;

namespace cache {

// Bounds for every talk with Redis, so that a dead or hung server costs a caller little:
// each call pays at most one connect and one command time-out.
struct RedisOptions {
  std::chrono::milliseconds connectTimeout{2000};
  std::chrono::milliseconds commandTimeout{2000};
  std::size_t threads = 4;
};

// The device cache on Redis (database 0). Safe for concurrent use: every call runs on the
// cache's own pool threads, each borrowing a connection from an idle list. A connection that
// failed is dropped, so the next call connects afresh; nothing is ever logged.
class RedisCache final : public CacheInterface {
 public:
  // Connects lazily; NewRedisCache is the checked way in.
  RedisCache(std::string address, std::string password, RedisOptions options = {});
  ~RedisCache() override;
  RedisCache(const RedisCache&) = delete;
  RedisCache& operator=(const RedisCache&) = delete;

  // Missing key, unreachable server and stored text that is not JSON are all errors.
  awaitable<Result<json>> Get(std::string key) override;
  // GET key as stored; not decoded, so not checked either: the caller decodes it.
  awaitable<Result<std::string>> GetText(std::string key) override;
  // SET key <JSON text> EX ttl; a ttl under one second stores without expiry.
  awaitable<Result<void>> Set(std::string key, json value, std::chrono::seconds ttl) override;
  awaitable<Result<void>> SetText(std::string key, std::string text, std::chrono::seconds ttl) override;
  awaitable<Result<void>> Delete(std::string key) override;
  // PING on the cache's own threads.
  awaitable<Result<void>> Check() override;

  // PING on the calling thread (blocks at most one connect and one command time-out).
  Result<void> Ping();

 private:
  struct Reply;
  Result<Reply> command(const std::vector<std::string>& args);
  // GET on the calling (pool) thread: the stored text, or kCacheMiss.
  Result<std::string> getText(const std::string& key);
  // SET key text [EX ttl] on the calling (pool) thread.
  Result<void> setText(const std::string& key, std::string text, std::chrono::seconds ttl);
  Result<redisContext*> connect();
  void release(redisContext* c, bool healthy);

  std::string address_;
  std::string password_;
  RedisOptions options_;

  // Declared before pool_ so that the pool threads are joined before idle connections go.
  struct IdleList {
    std::mutex mu;
    std::vector<redisContext*> conns;
    ~IdleList();
  } idle_;
  BlockingPool pool_;
};

// Checks the server with a PING within 5 seconds; on failure the error is
// "failed to connect to redis: <cause>". Blocks the caller: meant for start-up.
Result<std::shared_ptr<RedisCache>> NewRedisCache(std::string address, std::string password);

}  // namespace cache
