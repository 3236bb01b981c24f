/*
 * Wraps another CacheInterface and forwards every call to it unchanged. Only the results of Get
 * and GetText are counted, as hit, miss or error, through observe. Set, SetText, Delete and Check
 * pass through uncounted. A miss is told apart from a failure only by its error message equalling
 * kCacheMiss.
 */
#pragma once
#include <memory>

#include "cache/cache_interface.hpp"
#include "common/metrics.hpp"

namespace cache {

// Counts the hits, misses and errors of the cache it wraps; otherwise passes everything through.
class MeteredCache final : public CacheInterface {
 public:
  MeteredCache(std::shared_ptr<CacheInterface> inner, std::shared_ptr<metrics::Metrics> m)
      : inner_(std::move(inner)), m_(std::move(m)) {}

  awaitable<Result<json>> Get(std::string key) override {
    auto r = co_await inner_->Get(std::move(key));
    observe(r);
    co_return r;
  }
  // Forwarding to the inner GetText keeps that cache's own version, which may skip decoding,
  // instead of the base fallback through Get.
  awaitable<Result<std::string>> GetText(std::string key) override {
    auto r = co_await inner_->GetText(std::move(key));
    observe(r);
    co_return r;
  }
  awaitable<Result<void>> Set(std::string key, json value, std::chrono::seconds ttl) override {
    co_return co_await inner_->Set(std::move(key), std::move(value), ttl);
  }
  awaitable<Result<void>> SetText(std::string key, std::string text, std::chrono::seconds ttl) override {
    co_return co_await inner_->SetText(std::move(key), std::move(text), ttl);
  }
  awaitable<Result<void>> Delete(std::string key) override { co_return co_await inner_->Delete(std::move(key)); }
  awaitable<Result<void>> Check() override { co_return co_await inner_->Check(); }

 private:
  template <class T>
  void observe(const Result<T>& r) {
    // A successful result is a Hit. An error "redis: nil" is a Miss, and "i/o timeout" is an
    // Error.
    m_->ObserveCache(r ? metrics::Metrics::CacheOutcome::Hit
                     : r.error().message == kCacheMiss ? metrics::Metrics::CacheOutcome::Miss
                                                       : metrics::Metrics::CacheOutcome::Error);
  }
  std::shared_ptr<CacheInterface> inner_;
  std::shared_ptr<metrics::Metrics> m_;
};

}  // namespace cache
