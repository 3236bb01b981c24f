#include "web/request_log.hpp"

#include <chrono>

#include "logger/logger.hpp"

namespace web {

namespace {

// Out of the coroutine, so that the record's temporaries never take room in the frame that a
// waiting request keeps.
void logRequest(Request& req, Response& res, std::chrono::steady_clock::duration took, const std::string& failure) {
  if (!failure.empty()) {
    // A handler fault must not take the connection's loop down; it becomes a plain 500.
    logger::Error("handler failed", {{"path", req.path}, {"error", failure}});
    if (!res.Streaming()) {
      res = Response{};
      res.SetHeader("Content-Type", "text/plain; charset=utf-8");
      res.SetHeader("X-Content-Type-Options", "nosniff");
      res.WriteHeader(500);
      res.Write("Internal Server Error\n");
    }
  }
  int status = res.status;
  logger::Level level = status >= 500 ? logger::Level::Error
                        : status >= 400 ? logger::Level::Warn
                                        : logger::Level::Info;
  logger::Log(level, "HTTP Request",
              {{"method", req.method},
               {"path", req.path},
               {"status", std::to_string(status)},
               {"duration", logger::DurationText(std::chrono::duration_cast<std::chrono::nanoseconds>(took))},
               {"ip", req.remoteAddr}});
}

}  // namespace

Middleware RequestLogger(RequestObserver observe) {
  return [observe = std::move(observe)](Handler next) -> Handler {
    return [next = std::move(next), observe](Request& req, Response& res) -> awaitable<void> {
      auto start = std::chrono::steady_clock::now();
      std::string failure;
      try {
        co_await next(req, res);
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown exception";
      }
      auto took = std::chrono::steady_clock::now() - start;
      logRequest(req, res, took, failure);
      if (observe) observe(req, res, took);
    };
  };
}

}  // namespace web
