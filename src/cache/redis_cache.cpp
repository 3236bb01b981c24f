#include "cache/redis_cache.hpp"

#include <hiredis/hiredis.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <charconv>
#include <utility>

namespace cache {
namespace {

timeval toTimeval(std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

struct HostPort {
  std::string host;
  int port = 0;
};

// REDIS_URL is an address, not a URL: host:port, [v6-host]:port. Anything else fails here or
// at connect time, never silently goes to some default server. Errors never repeat the
// address: a URL put there by mistake may carry a password, and start-up logs these errors.
Result<HostPort> splitAddress(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return Fail("dial tcp: missing port in address");
  HostPort hp;
  hp.host = address.substr(0, colon);
  if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']')
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  if (hp.host.empty()) hp.host = "localhost";
  std::string_view portText(address.data() + colon + 1, address.size() - colon - 1);
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), hp.port);
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || hp.port < 1 ||
      hp.port > 65535)
    return Fail("dial tcp: invalid port");
  return hp;
}

// hiredis writes with write(2), so a peer that went away would raise SIGPIPE and end the
// process. Block it around each call and swallow one that the call raised.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{};
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool wasPending_ = false;
};

std::string contextError(const redisContext* c) {
  std::string text = c->errstr;
  if (c->err == REDIS_ERR_IO && text == "Resource temporarily unavailable") return "i/o timeout";
  return text.empty() ? "connection error" : text;
}

// Work for the pool goes through a plain coroutine function that holds it as a by-value
// parameter. BlockingPool::Run instead hands co_spawn a lambda coroutine, and g++ 12 with
// Boost 1.74 frees that frame at a wrong address (heap corruption, seen under ASan).
template <class F>
awaitable<std::invoke_result_t<F&>> callWork(F fn) {
  co_return fn();
}

template <class F>
auto onPool(BlockingPool& pool, F fn) -> awaitable<std::invoke_result_t<F&>> {
  co_return co_await net::co_spawn(pool.Executor(), callWork(std::move(fn)), net::use_awaitable);
}

}  // namespace

struct RedisCache::Reply {
  std::unique_ptr<redisReply, void (*)(void*)> ptr{nullptr, freeReplyObject};
  const redisReply* operator->() const { return ptr.get(); }
};

RedisCache::IdleList::~IdleList() {
  for (auto* c : conns) redisFree(c);
}

RedisCache::RedisCache(std::string address, std::string password, RedisOptions options)
    : address_(std::move(address)),
      password_(std::move(password)),
      options_(options),
      pool_(options.threads == 0 ? 1 : options.threads) {}

RedisCache::~RedisCache() = default;

Result<redisContext*> RedisCache::connect() {
  auto hp = splitAddress(address_);
  if (!hp) return Fail(hp.error());
  redisContext* c = redisConnectWithTimeout(hp->host.c_str(), hp->port, toTimeval(options_.connectTimeout));
  if (c == nullptr) return Fail("dial tcp: out of memory");
  if (c->err != 0) {
    std::string why = contextError(c);
    redisFree(c);
    return Fail("dial tcp: " + why);
  }
  if (redisSetTimeout(c, toTimeval(options_.commandTimeout)) != REDIS_OK) {
    std::string why = contextError(c);
    redisFree(c);
    return Fail("dial tcp: " + why);
  }
  if (!password_.empty()) {
    const char* argv[] = {"AUTH", password_.data()};
    const size_t lens[] = {4, password_.size()};
    auto* r = static_cast<redisReply*>(redisCommandArgv(c, 2, argv, lens));
    std::string why;
    if (r == nullptr)
      why = contextError(c);
    else if (r->type == REDIS_REPLY_ERROR)
      why = std::string(r->str, r->len);
    if (r != nullptr) freeReplyObject(r);
    if (!why.empty()) {
      redisFree(c);
      return Fail(why);
    }
  }
  // A fresh connection already uses database 0.
  return c;
}

void RedisCache::release(redisContext* c, bool healthy) {
  if (!healthy) {
    redisFree(c);
    return;
  }
  std::lock_guard lock(idle_.mu);
  idle_.conns.push_back(c);
}

Result<RedisCache::Reply> RedisCache::command(const std::vector<std::string>& args) {
  SigpipeGuard guard;
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  // An idle connection may have been closed by the server (restart, idle time-out): such a
  // failure drops the other idle connections too, as they are as old, and is retried once on
  // a fresh connection. A time-out is not retried.
  for (int attempt = 0;; ++attempt) {
    redisContext* c = nullptr;
    bool reused = false;
    std::vector<redisContext*> stale;
    {
      std::lock_guard lock(idle_.mu);
      if (attempt > 0) {
        stale.swap(idle_.conns);
      } else if (!idle_.conns.empty()) {
        c = idle_.conns.back();
        idle_.conns.pop_back();
        reused = true;
      }
    }
    for (auto* s : stale) redisFree(s);
    if (c == nullptr) {
      auto fresh = connect();
      if (!fresh) return Fail(fresh.error());
      c = *fresh;
    }
    Reply reply;
    reply.ptr.reset(static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data())));
    if (!reply.ptr) {
      std::string why = contextError(c);
      bool timedOut = why == "i/o timeout";
      release(c, false);
      if (reused && !timedOut && attempt == 0) continue;
      return Fail(why);
    }
    release(c, true);
    if (reply->type == REDIS_REPLY_ERROR) return Fail(std::string(reply->str, reply->len));
    return reply;
  }
}

Result<void> RedisCache::Ping() {
  auto r = command({"PING"});
  if (!r) return Fail(r.error());
  return Ok();
}

Result<std::string> RedisCache::getText(const std::string& key) {
  try {
    auto r = command({"GET", key});
    if (!r) return Fail(r.error());
    if ((*r)->type == REDIS_REPLY_NIL) return Fail(kCacheMiss);
    if ((*r)->type != REDIS_REPLY_STRING) return Fail("redis: unexpected reply to GET");
    return std::string((*r)->str, (*r)->len);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

awaitable<Result<json>> RedisCache::Get(std::string key) {
  auto work = [this, key = std::move(key)]() -> Result<json> {
    auto text = getText(key);
    if (!text) return Fail(text.error());
    try {
      return json::parse(*text);
    } catch (const json::exception& e) {
      return Fail(e.what());
    }
  };
  co_return co_await onPool(pool_, std::move(work));
}

awaitable<Result<std::string>> RedisCache::GetText(std::string key) {
  // A named lambda, as everywhere here: g++ 12 destroys a capturing temporary twice when it
  // sits inside a co_await.
  auto work = [this, key = std::move(key)] { return getText(key); };
  co_return co_await onPool(pool_, std::move(work));
}

Result<void> RedisCache::setText(const std::string& key, std::string text, std::chrono::seconds ttl) {
  try {
    std::vector<std::string> args{"SET", key, std::move(text)};
    if (ttl.count() > 0) {
      args.emplace_back("EX");
      args.push_back(std::to_string(ttl.count()));
    }
    auto r = command(args);
    if (!r) return Fail(r.error());
    return Ok();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

awaitable<Result<void>> RedisCache::Set(std::string key, json value, std::chrono::seconds ttl) {
  auto work = [this, key = std::move(key), value = std::move(value), ttl]() -> Result<void> {
    return setText(key, JSONText(value), ttl);
  };
  co_return co_await onPool(pool_, std::move(work));
}

awaitable<Result<void>> RedisCache::SetText(std::string key, std::string text, std::chrono::seconds ttl) {
  auto work = [this, key = std::move(key), text = std::move(text), ttl]() mutable -> Result<void> {
    return setText(key, std::move(text), ttl);
  };
  co_return co_await onPool(pool_, std::move(work));
}

awaitable<Result<void>> RedisCache::Delete(std::string key) {
  auto work = [this, key = std::move(key)]() -> Result<void> {
    try {
      auto r = command({"DEL", key});
      if (!r) return Fail(r.error());
      return Ok();
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  };
  co_return co_await onPool(pool_, std::move(work));
}

awaitable<Result<void>> RedisCache::Check() {
  auto work = [this]() -> Result<void> {
    try {
      return Ping();
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  };
  co_return co_await onPool(pool_, std::move(work));
}

Result<std::shared_ptr<RedisCache>> NewRedisCache(std::string address, std::string password) {
  // One connect and one command, each bounded, keep the check within 5 seconds.
  RedisOptions options;
  auto cache = std::make_shared<RedisCache>(std::move(address), std::move(password), options);
  if (auto ping = cache->Ping(); !ping) return Fail("failed to connect to redis: " + ping.error().message);
  return cache;
}

}  // namespace cache
