#pragma once
// Helpers shared by the fuzz targets. Whatever a target changes in the process (environment,
// log sink) it puts back before it returns, because unit_tests replays the targets in the
// same process as every other unit test.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/asio.hpp"
#include "logger/logger.hpp"
#include "web/request.hpp"

namespace fuzz {

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A form POST from the input: the Content-Type value, a line feed, the query string, a line
// feed, then the body.
inline web::Request FormRequest(std::string_view in) {
  auto cut = [&in]() {
    auto nl = in.find('\n');
    std::string_view head = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    return std::string(head);
  };
  web::Request req;
  req.method = "POST";
  req.headers.emplace_back("Content-Type", cut());
  req.rawQuery = cut();
  req.body = std::string(in);
  return req;
}

// Runs one coroutine to its end on a reused io_context; an exception it lets out is
// rethrown here, which is a crash to the fuzzer.
inline void Run(awaitable<void> work) {
  static net::io_context ctx;
  ctx.restart();
  net::co_spawn(ctx, std::move(work), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  ctx.run();
}

// Sets environment variables for one input and restores the previous values afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> vars) {
    for (auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(k.c_str(), v.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Drops log records for one input: the request log would otherwise print a line per run.
class QuietLog {
 public:
  QuietLog() { logger::SetSink([](std::string_view) {}); }
  ~QuietLog() { logger::SetSink(nullptr); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
};

}  // namespace fuzz
