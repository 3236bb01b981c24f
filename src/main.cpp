// acsgate: start-up, wiring and serving.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "acs/client.hpp"
#include "acs/metered_transport.hpp"
#include "cache/metered_cache.hpp"
#include "cache/redis_cache.hpp"
#include "config/env.hpp"
#include "docs/swagger.hpp"
#include "handlers/routes.hpp"
#include "logger/logger.hpp"
#include "provisioning/provision_worker.hpp"
#include "repository/noop_provision_repository.hpp"
#include "repository/noop_wan_repository.hpp"
#include "repository/postgres_provision_repository.hpp"
#include "repository/postgres_wan_repository.hpp"
#include "web/server.hpp"

namespace {

// Each connection costs a descriptor: the default soft limit of 1,024 would let a thousand idle
// sockets lock everyone out. Returns the limit in force afterwards.
rlim_t raiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit want = lim;
    want.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &want) == 0) lim = want;
  }
  return lim.rlim_cur;
}

}  // namespace

int main() {
  // A peer that goes away mid-write must cost an error code, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The documentation is read before anything else; its warning waits for the logger.
  auto swaggerSpec = docs::ReadSwaggerSpec();
  logger::InitLogger();
  if (!swaggerSpec) logger::Warn("Gagal membaca swagger/openapi.yaml", {{"error", swaggerSpec.error().message}});
  if (!config::loadEnv(".env")) logger::Warn("File .env tidak ditemukan, menggunakan variabel environment bawaan.");
  config::Settings settings = config::LoadSettings();
  for (const auto& bad : settings.invalid) logger::Warn("invalid setting ignored, default used", {{"setting", bad}});
  rlim_t fileLimit = raiseOpenFileLimit();
  auto meter = std::make_shared<metrics::Metrics>();

  std::shared_ptr<cache::CacheInterface> cache;
  if (!settings.redisURL.empty()) {
    auto rc = cache::NewRedisCache(settings.redisURL, settings.redisPassword);
    if (!rc) {
      logger::Warn("Gagal terhubung ke Redis, berjalan tanpa cache", {{"error", rc.error().message}});
    } else {
      cache = *rc;
      logger::Info("Terhubung ke Redis, Caching aktif!");
    }
  }

  acs::Timings timings;
  auto client = std::make_shared<acs::Client>();
  client->BaseURL = settings.nbiURL;
  client->HTTPClient = acs::NewMeteredTransport(acs::NewHTTPTransport(timings.httpTimeout), meter);
  std::shared_ptr<cache::CacheInterface> rawCache = cache;
  if (cache) client->Cache = std::make_shared<cache::MeteredCache>(cache, meter);
  client->Meter = meter;
  client->timings = timings;

  std::shared_ptr<repository::WANRepository> wanRepo;
  std::shared_ptr<repository::PostgresWANRepository> pgRepo;
  if (!settings.databaseURL.empty()) {
    auto pg = repository::NewPostgresWANRepository(settings.databaseURL);
    if (!pg) {
      logger::Plain("⚠️ Gagal koneksi ke PostgreSQL: " + pg.error().message + ". Fallback ke NoOp Repository.");
    } else {
      pgRepo = *pg;
      wanRepo = pgRepo;
      logger::Plain("✅ Terhubung ke PostgreSQL Database!");
    }
  } else {
    logger::Plain("ℹ️ DATABASE_URL kosong, menggunakan NoOp WAN Repository (hanya log)");
  }
  if (!wanRepo) wanRepo = std::make_shared<repository::NoOpWANRepository>();

  // The queue lives in the same database, on the WAN store's pool.
  std::shared_ptr<repository::ProvisionRepository> provisionRepo;
  bool queueInDatabase = false;
  if (pgRepo) {
    auto pq = repository::NewPostgresProvisionRepository(pgRepo->DB());
    if (!pq) {
      logger::Plain("⚠️ Gagal init provision repository: " + pq.error().message + ". Fallback ke NoOp.");
    } else {
      provisionRepo = *pq;
      queueInDatabase = true;
      logger::Plain("✅ Provision Queue aktif (PostgreSQL)!");
    }
  }
  if (!provisionRepo) provisionRepo = std::make_shared<repository::NoOpProvisionRepository>();

  handlers::Deps deps{client, wanRepo};
  deps.defaultPingTarget = settings.pingTarget;
  deps.provisionRepo = provisionRepo;
  deps.swaggerSpec = std::make_shared<const std::string>(swaggerSpec.value_or(""));
  deps.metrics = meter;
  deps.readiness.push_back({"nbi", [client](Deadline d) { return client->CheckReachable(d); }});
  if (rawCache) deps.readiness.push_back({"redis", [rawCache](Deadline) { return rawCache->Check(); }});
  if (pgRepo) {
    auto db = pgRepo->DB();
    deps.readiness.push_back({"postgres", [db](Deadline d) { return db->Run([](pqxx::connection& c) { pqxx::nontransaction(c).exec("SELECT 1"); }, d); }});
  }
  auto activity = deps.activity;
  auto router = handlers::BuildRouter(deps);
  auto chain = handlers::BuildChain(router, settings.corsOrigins, meter);

  logger::Info("API Backend berjalan", {{"port", settings.port}, {"url", "http://localhost:" + settings.port}});
  logger::Info("Terhubung ke GenieACS", {{"url", settings.nbiURL}});

  // One single-threaded io_context per I/O thread: a connection stays on its thread, so it
  // needs no strand, and no thread wakes another to run a handler it could run itself.
  // Blocking calls go to the blocking pool, as everywhere, so no connection holds a thread.
  unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<net::io_context>> contexts;
  for (unsigned i = 0; i < threads; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
  net::io_context& ioc = *contexts.front();
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keepRunning;
  if (queueInDatabase) {
    provisioning::StartProvisionWorker(ioc.get_executor(), client, provisionRepo, wanRepo, {}, {activity, meter});
  } else {
    logger::Info("Provision worker tidak aktif (NoOp repository)");
  }
  web::ServerOptions serverOptions;
  serverOptions.headerTimeout = settings.headerTimeout;
  serverOptions.bodyIdleTimeout = settings.bodyIdleTimeout;
  serverOptions.idleTimeout = settings.idleTimeout;
  // Room for the NBI, Redis and PostgreSQL connections and files besides the clients.
  serverOptions.maxConnections = settings.maxConnections ? settings.maxConnections
                                 : fileLimit > 512                 ? static_cast<std::size_t>(fileLimit - 256)
                                                                   : static_cast<std::size_t>(fileLimit / 2);
  for (auto& c : contexts) {
    serverOptions.connectionExecutors.push_back(c->get_executor());
    keepRunning.push_back(net::make_work_guard(*c));
  }
  web::Server server(ioc.get_executor(), chain, handlers::ServerOptionsFor(router, serverOptions));
  auto listened = server.Listen(settings.port);
  if (!listened) {
    logger::Plain(listened.error().message);
    std::exit(1);
  }
  server.Start();

  // After a burst of connections has gone (a reconnect storm, a slow-client flood), hand the
  // memory their buffers and frames held back to the system: malloc keeps freed memory otherwise.
  net::steady_timer trimTimer(ioc);
  std::size_t connPeak = 0;
  std::function<void()> trimTick = [&] {
    trimTimer.expires_after(std::chrono::seconds(10));
    trimTimer.async_wait([&](const boost::system::error_code& ec) {
      if (ec) return;
      std::size_t open = server.OpenConnections();
      if (connPeak > open + 500) {
        malloc_trim(0);
        connPeak = open;
      }
      connPeak = std::max(connPeak, open);
      trimTick();
    });
  };
  trimTick();

  // The first SIGTERM or SIGINT drains: no new connections, idle ones closed, running requests,
  // background WAN work and the worker's current item finish within the drain limit; then exit 0.
  // A second signal ends the process at once.
  net::signal_set signals(ioc, SIGTERM, SIGINT);
  auto drain = [&](int sig) {
    logger::Info("shutdown: draining", {{"signal", sig == SIGTERM ? "SIGTERM" : "SIGINT"},
                                        {"requests", std::to_string(server.ActiveRequests())},
                                        {"background", std::to_string(activity->Count(Activity::Background))},
                                        {"worker_items", std::to_string(activity->Count(Activity::WorkerItem))},
                                        {"limit", logger::DurationText(settings.drainTimeout)}});
    activity->BeginDrain();
    server.Shutdown();
    signals.async_wait([](const boost::system::error_code& ec, int) {
      if (ec) return;
      logger::Warn("shutdown: second signal, exiting at once");
      std::_Exit(1);
    });
    auto until = Clock::now() + settings.drainTimeout;
    auto timer = std::make_shared<net::steady_timer>(ioc);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [&, timer, poll, until] {
      std::size_t requests = server.ActiveRequests(), work = activity->Total();
      if ((requests == 0 && work == 0) || Clock::now() >= until) {
        if (requests == 0 && work == 0) {
          logger::Info("shutdown: drained, exiting");
        } else {
          logger::Warn("shutdown: drain limit reached, exiting with work still running",
                       {{"requests", std::to_string(requests)},
                        {"background", std::to_string(activity->Count(Activity::Background))},
                        {"worker_items", std::to_string(activity->Count(Activity::WorkerItem))}});
        }
        std::fflush(stdout);
        std::_Exit(0);
      }
      timer->expires_after(std::chrono::milliseconds(50));
      timer->async_wait([poll](const boost::system::error_code&) { (*poll)(); });
    };
    (*poll)();
  };
  signals.async_wait([&](const boost::system::error_code& ec, int sig) {
    if (!ec) drain(sig);
  });

  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([c = contexts[i].get()] { c->run(); });
  ioc.run();
  for (auto& t : pool) t.join();
  return 1;
}
