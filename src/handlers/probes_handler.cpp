/*
 * Answers liveness, readiness and metrics probes. Readiness runs the configured checks one after
 * another, each with its own three-second deadline, and stores the names that failed in shared
 * state for the remember period. A keyed lock makes concurrent probes wait for a single round,
 * then reuse its outcome.
 */
#include "handlers/probes_handler.hpp"

#include "common/keyed_mutex.hpp"
#include "web/reply.hpp"

namespace handlers {

namespace {
// Each check gets this long: a probe that hangs is as good as a failed one.
constexpr auto kCheckTimeout = std::chrono::seconds(3);
}  // namespace

// Kept behind a shared_ptr so each probe coroutine can hold its own reference across suspensions.
struct ProbesHandler::State {
  std::vector<ReadinessCheck> checks;
  std::shared_ptr<metrics::Metrics> metrics;
  std::chrono::milliseconds remember;
  std::shared_ptr<KeyedMutex> lock = std::make_shared<KeyedMutex>();
  std::mutex mu;  // guards the remembered outcome
  Clock::time_point checkedAt{};
  std::vector<std::string> down;
  bool checked = false;

  bool fresh(std::vector<std::string>& out) {
    std::lock_guard g(mu);
    // Stale when nothing was checked yet or remember has passed since checkedAt; with remember
    // zero every probe runs the checks.
    if (!checked || Clock::now() - checkedAt >= remember) return false;
    out = down;
    return true;
  }
};

ProbesHandler::ProbesHandler(std::vector<ReadinessCheck> checks, std::shared_ptr<metrics::Metrics> m,
                             std::chrono::milliseconds remember)
    : state_(std::make_shared<State>()) {
  state_->checks = std::move(checks);
  state_->metrics = std::move(m);
  state_->remember = remember;
}

awaitable<void> ProbesHandler::Healthz(web::Request&, web::Response& res) const {
  web::writeJSON(res, 200, json{{"status", "ok"}});
  co_return;
}

awaitable<void> ProbesHandler::Readyz(web::Request&, web::Response& res) const {
  // The local copy keeps the state alive while the coroutine is suspended.
  auto st = state_;
  std::vector<std::string> down;
  if (!st->fresh(down)) {
    auto guard = co_await st->lock->Lock("readyz");
    // Another probe may have checked while this one waited for the lock.
    if (!st->fresh(down)) {
      down.clear();
      for (const auto& c : st->checks) {
        // An error result, whether from the dependency or its deadline, marks the check down. A
        // round can take up to three seconds per check.
        auto r = co_await c.check(DeadlineIn(kCheckTimeout));
        if (!r) down.push_back(c.name);
      }
      std::lock_guard g(st->mu);
      st->down = down;
      st->checkedAt = Clock::now();
      st->checked = true;
    }
  }
  json body;
  if (down.empty()) {
    body = {{"status", "ready"}};
  } else {
    body = {{"status", "unavailable"}, {"down", down}};
  }
  // Keeps caches between the prober and the server from replaying an old outcome.
  res.SetHeader("Cache-Control", "no-store");
  web::writeJSON(res, down.empty() ? 200 : 503, body);
}

awaitable<void> ProbesHandler::Metrics(web::Request&, web::Response& res) const {
  res.SetHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  res.WriteHeader(200);
  // Without a metrics object the reply is a 200 with an empty body.
  if (state_->metrics) res.Write(state_->metrics->Render());
  co_return;
}

}  // namespace handlers
