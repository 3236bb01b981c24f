#pragma once
// The service's whole handler chain (request log, CORS, router, authentication, handlers)
// against an NBI that refuses every call, so each input ends quickly in a reply after its
// request has been decoded and checked. Credentials for the input to use: X-API-Key
// "fuzz-key", JWT secret "fuzz-secret", admin password "fuzz-pass" (see ServiceEnv).
#include <memory>

#include "acs/client.hpp"
#include "handlers/routes.hpp"
#include "repository/noop_wan_repository.hpp"
#include "support.hpp"

namespace fuzz {

class RefusingNBI final : public acs::Transport {
 public:
  awaitable<Result<acs::HttpReply>> Do(std::string, std::string, std::string, Deadline, CancelToken) override {
    Error e{"connection refused"};
    e.transport = true;
    co_return std::unexpected(std::move(e));
  }
};

inline const web::Handler& ServiceChain() {
  static const web::Handler h = [] {
    auto client = std::make_shared<acs::Client>();
    client->BaseURL = "http://127.0.0.1:9";
    client->HTTPClient = std::make_shared<RefusingNBI>();
    // No waits: every pause of a flow would otherwise stall the fuzzer.
    auto& t = client->timings;
    t.pollInterval = t.settlePause = t.httpTimeout = t.aclAddPause = t.aclParamPause = t.requestDeadline =
        std::chrono::milliseconds(0);
    handlers::Deps deps{client, std::make_shared<repository::NoOpWANRepository>()};
    return handlers::BuildChain(handlers::BuildRouter(deps), {"http://localhost:3000"});
  }();
  return h;
}

inline std::vector<std::pair<std::string, std::string>> ServiceEnv() {
  return {{"STATIC_API_KEY", "fuzz-key"}, {"JWT_SECRET", "fuzz-secret"}, {"ADMIN_PASS", "fuzz-pass"}};
}

// Runs one request through the chain with the credentials set and the log silenced.
inline web::Response Serve(web::Request& req) {
  QuietLog quiet;
  ScopedEnv env(ServiceEnv());
  web::Response res;
  Run(ServiceChain()(req, res));
  return res;
}

}  // namespace fuzz
