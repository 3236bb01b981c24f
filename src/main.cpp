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
#include "repository/noop_wan_repository.hpp"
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

  handlers::Deps deps{client, wanRepo, settings.pingTarget};
  auto router = handlers::BuildRouter(deps);
  auto chain = handlers::BuildChain(router, settings.corsOrigins);

  logger::Info("API Backend berjalan", {{"port", settings.port}, {"url", "http://localhost:" + settings.port}});
  logger::Info("Terhubung ke GenieACS", {{"url", settings.nbiURL}});
  logger::Info("Provision worker tidak aktif (NoOp repository)");

  unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  net::io_context ioc(static_cast<int>(threads));
  web::Server server(ioc.get_executor(), chain, handlers::ServerOptionsFor(router));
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
