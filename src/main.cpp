// acsgate: start-up, wiring and serving.
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "acs/client.hpp"
#include "cache/redis_cache.hpp"
#include "config/env.hpp"
#include "handlers/routes.hpp"
#include "logger/logger.hpp"
#include "provisioning/provision_worker.hpp"
#include "repository/noop_provision_repository.hpp"
#include "repository/noop_wan_repository.hpp"
#include "repository/postgres_provision_repository.hpp"
#include "repository/postgres_wan_repository.hpp"
#include "web/server.hpp"

int main() {
  // A peer that goes away mid-write must cost an error code, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  logger::InitLogger();
  if (!config::loadEnv(".env")) logger::Warn("File .env tidak ditemukan, menggunakan variabel environment bawaan.");
  config::Settings settings = config::LoadSettings();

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
  client->HTTPClient = acs::NewHTTPTransport(timings.httpTimeout);
  client->Cache = cache;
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

  handlers::Deps deps{client, wanRepo, provisionRepo};
  auto router = handlers::BuildRouter(deps);
  auto chain = handlers::BuildChain(router, settings.corsOrigins);

  logger::Info("API Backend berjalan", {{"port", settings.port}, {"url", "http://localhost:" + settings.port}});
  logger::Info("Terhubung ke GenieACS", {{"url", settings.nbiURL}});

  unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  net::io_context ioc(static_cast<int>(threads));
  if (queueInDatabase) {
    provisioning::StartProvisionWorker(ioc.get_executor(), client, provisionRepo, wanRepo);
  } else {
    logger::Info("Provision worker tidak aktif (NoOp repository)");
  }
  web::Server server(ioc.get_executor(), chain);
  auto listened = server.Listen(settings.port);
  if (!listened) {
    logger::Plain(listened.error().message);
    std::exit(1);
  }
  server.Start();
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
  return 1;
}
