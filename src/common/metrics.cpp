/*
 * Owns the process's Prometheus registry and the counter, gauge and histogram families in it, and
 * records events into them. The per-request and per-NBI paths cache the series pointers for each
 * label combination in maps that share one mutex. Readers look a series up under a shared lock. On
 * a miss, the series is created in its family and its pointers are stored under an exclusive lock.
 * The rarer events (errors, cache reads, queue rows, worker outcomes) look their series up in the
 * family on every call. Render collects the whole registry and serializes it in the text format.
 */
#include "common/metrics.hpp"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <functional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace metrics {

namespace {

// Latency buckets from a cached 401 (well under a millisecond) to a WAN flow that waits out
// its 60-second deadline.
const prometheus::Histogram::BucketBoundaries kBuckets{0.001, 0.005, 0.025, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

// Codes outside 100..599 fall into "other"; 404 gives "4xx".
std::string statusClass(int status) {
  if (status < 100 || status > 599) return "other";
  return std::to_string(status / 100) + "xx";
}

}  // namespace

// Hashes std::string and std::string_view alike, so a lookup needs no key of its own.
struct TextHash {
  using is_transparent = void;
  // With is_transparent here and std::equal_to<> on the maps, find accepts a string_view without
  // building a std::string.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Metrics::Impl {
  // The two series of one route, method and status class, found once: building label maps
  // and looking them up in their families for every request costs more than serving a 401.
  struct RequestSeries {
    prometheus::Counter* count;
    prometheus::Histogram* seconds;
  };
  // Guards both series and nbiSeries; the families are synchronised by the library itself.
  std::shared_mutex seriesMu;
  // Keyed by route, method and one status-class character, separated by newlines.
  std::unordered_map<std::string, RequestSeries, TextHash, std::equal_to<>> series;
  struct NBISeries {
    prometheus::Counter* calls;
    prometheus::Histogram* seconds;
  };
  std::unordered_map<std::string, NBISeries, TextHash, std::equal_to<>> nbiSeries;

  std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
  prometheus::Family<prometheus::Counter>& requests =
      prometheus::BuildCounter().Name("acsgate_http_requests_total").Help("HTTP requests served, by route pattern and status class").Register(*registry);
  prometheus::Family<prometheus::Histogram>& requestSeconds =
      prometheus::BuildHistogram().Name("acsgate_http_request_duration_seconds").Help("Time to serve an HTTP request, by route pattern").Register(*registry);
  prometheus::Family<prometheus::Counter>& nbiCalls =
      prometheus::BuildCounter().Name("acsgate_nbi_requests_total").Help("Calls to the ACS northbound interface, by kind").Register(*registry);
  prometheus::Family<prometheus::Counter>& nbiErrors =
      prometheus::BuildCounter().Name("acsgate_nbi_errors_total").Help("NBI calls without a usable reply, by kind").Register(*registry);
  prometheus::Family<prometheus::Histogram>& nbiSeconds =
      prometheus::BuildHistogram().Name("acsgate_nbi_request_duration_seconds").Help("Duration of NBI calls, by kind").Register(*registry);
  // The single unlabelled series of its family, created once.
  prometheus::Gauge& taskWaits =
      prometheus::BuildGauge().Name("acsgate_task_waits_in_progress").Help("Waits for ACS tasks in progress").Register(*registry).Add({});
  prometheus::Family<prometheus::Counter>& cache =
      prometheus::BuildCounter().Name("acsgate_cache_reads_total").Help("Cache reads, by outcome").Register(*registry);
  prometheus::Family<prometheus::Gauge>& queueRows =
      prometheus::BuildGauge().Name("acsgate_provision_queue_rows").Help("Provision queue rows, by status, as of the worker's last cycle").Register(*registry);
  prometheus::Family<prometheus::Counter>& worker =
      prometheus::BuildCounter().Name("acsgate_provision_worker_items_total").Help("Provision queue items the worker finished, by outcome").Register(*registry);
};

Metrics::Metrics() : impl_(std::make_unique<Impl>()) {
  // Present from the first scrape, so that rates and alerts have a zero to start from.
  for (const char* o : {"hit", "miss", "error"}) impl_->cache.Add({{"outcome", o}});
}

Metrics::~Metrics() = default;

void Metrics::ObserveRequest(std::string_view route, std::string_view method, int status, double seconds) {
  // thread_local: the buffer keeps its capacity between calls on the same thread, so a warm lookup
  // allocates nothing. A status of 503 appends '5', and an out-of-range status appends '-',
  // matching statusClass's "other".
  thread_local std::string key;
  key.assign(route);
  key += '\n';
  key += method;
  key += '\n';
  if (status < 100 || status > 599) key += '-';
  else key += static_cast<char>('0' + status / 100);
  Impl::RequestSeries found{};
  {
    std::shared_lock lock(impl_->seriesMu);
    auto it = impl_->series.find(std::string_view(key));
    if (it != impl_->series.end()) found = it->second;
  }
  // Family::Add returns the existing series for labels already added. So two threads that miss the
  // same key at once get the same pointers, and the second emplace is ignored.
  if (!found.count) {
    std::string r(route), m(method);
    found.count = &impl_->requests.Add({{"route", r}, {"method", m}, {"status", statusClass(status)}});
    // The histogram carries no status label, so all status classes of one route and method share
    // one latency series.
    found.seconds = &impl_->requestSeconds.Add({{"route", r}, {"method", m}}, kBuckets);
    // The exclusive lock is taken only after both Adds, which keeps registry work outside it.
    std::unique_lock lock(impl_->seriesMu);
    impl_->series.emplace(key, found);
  }
  found.count->Increment();
  found.seconds->Observe(seconds);
}

void Metrics::ObserveNBI(std::string_view kind, bool error, double seconds) {
  Impl::NBISeries found{};
  {
    std::shared_lock lock(impl_->seriesMu);
    // The kind alone is the key, so no key text is built.
    auto it = impl_->nbiSeries.find(kind);
    if (it != impl_->nbiSeries.end()) found = it->second;
  }
  if (!found.calls) {
    std::string k(kind);
    found.calls = &impl_->nbiCalls.Add({{"kind", k}});
    found.seconds = &impl_->nbiSeconds.Add({{"kind", k}}, kBuckets);
    std::unique_lock lock(impl_->seriesMu);
    impl_->nbiSeries.emplace(std::move(k), found);
  }
  found.calls->Increment();
  // Errors are rare: their series is looked up each time, and appears with the first one.
  if (error) impl_->nbiErrors.Add({{"kind", std::string(kind)}}).Increment();
  found.seconds->Observe(seconds);
}

void Metrics::TaskWaitStarted() { impl_->taskWaits.Increment(); }
void Metrics::TaskWaitEnded() { impl_->taskWaits.Decrement(); }

void Metrics::ObserveCache(CacheOutcome outcome) {
  // Any outcome other than Hit or Miss is counted as "error".
  const char* name = outcome == CacheOutcome::Hit ? "hit" : outcome == CacheOutcome::Miss ? "miss" : "error";
  impl_->cache.Add({{"outcome", name}}).Increment();
}

void Metrics::SetQueueRows(std::string_view status, double rows) {
  // Set overwrites the value; a status that is not reported again keeps its last value.
  impl_->queueRows.Add({{"status", std::string(status)}}).Set(rows);
}

void Metrics::ObserveWorkerOutcome(std::string_view outcome) {
  impl_->worker.Add({{"outcome", std::string(outcome)}}).Increment();
}

std::string Metrics::Render() const {
  prometheus::TextSerializer serializer;
  // Collect snapshots every family at this moment.
  return serializer.Serialize(impl_->registry->Collect());
}

}  // namespace metrics
