#include "acs/nbi_transport.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "common/url.hpp"

namespace acs {
namespace {

using tcp = net::ip::tcp;

struct ParsedURL {
  std::string host;
  std::string port;
  std::string target;
};

Result<ParsedURL> parseURL(const std::string& url) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) {
    auto colon = url.find("://");
    if (colon == std::string::npos) return Fail("unsupported protocol scheme \"\"");
    return Fail("unsupported protocol scheme \"" + url.substr(0, colon) + "\"");
  }
  std::string rest = url.substr(scheme.size());
  auto slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  ParsedURL p;
  p.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (!p.target.empty() && p.target[0] == '?') p.target = "/" + p.target;
  if (authority.empty()) return Fail("no Host in request URL");
  if (authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return Fail("invalid IPv6 host");
    p.host = authority.substr(1, close - 1);
    p.port = close + 1 < authority.size() && authority[close + 1] == ':' ? authority.substr(close + 2) : "80";
  } else {
    auto colon = authority.rfind(':');
    p.host = authority.substr(0, colon);
    p.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  }
  if (p.port.empty()) p.port = "80";
  return p;
}

std::string methodWord(const std::string& m) {
  // "GET" -> "Get", as the error texts of a Go client read.
  std::string out = m;
  for (std::size_t i = 1; i < out.size(); ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

// Idle NBI connections of one execution context, kept for the next call to the same host.
// Thousands of waiting requests poll the NBI every second; a new connection for each poll
// costs both ends a handshake and a teardown. Being a service of the context, the pool is
// shut down before the reactor its sockets are registered with.
class IdleConnections final : public net::execution_context::service {
 public:
  static inline net::execution_context::id id;

  // Below the five seconds a Node.js server keeps an idle connection, so a kept connection is
  // not one the NBI is closing just as a request goes out on it.
  static constexpr std::chrono::seconds kIdleFor{3};
  // Polls go a few at a time per thread, so a handful of kept connections serve them; the cap
  // keeps what a burst of other calls leaves behind well inside the descriptors set aside
  // beyond the client connections.
  static constexpr std::size_t kMaxIdle = 64;

  explicit IdleConnections(net::execution_context& ctx) : service(ctx) {}

  // The pool of the context `ex` runs on, if a connection was ever kept there.
  static IdleConnections* Of(const net::any_io_executor& ex) {
    auto& ctx = net::query(ex, net::execution::context);
    return net::has_service<IdleConnections>(ctx) ? &net::use_service<IdleConnections>(ctx) : nullptr;
  }
  // Made only once a socket exists in the context, so that the reactor is the older service.
  static IdleConnections& For(const net::any_io_executor& ex) {
    return net::use_service<IdleConnections>(net::query(ex, net::execution::context));
  }

  std::optional<tcp::socket> Take(std::string_view host) {
    for (;;) {
      std::optional<tcp::socket> socket;
      std::vector<tcp::socket> expired;  // closed after the lock is let go
      {
        std::lock_guard lock(mu_);
        prune(expired);
        auto* idle = find(host);
        if (!idle || idle->empty()) return std::nullopt;
        socket.emplace(std::move(idle->back().socket));
        idle->pop_back();
        --count_;
      }
      // The peer may have closed it meanwhile: anything readable now is its FIN or garbage.
      char probe;
      auto n = ::recv(socket->native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return socket;
    }
  }

  void Put(std::string_view host, tcp::socket socket) {
    std::vector<tcp::socket> expired;
    std::lock_guard lock(mu_);
    prune(expired);
    if (count_ >= kMaxIdle) {
      expired.push_back(std::move(socket));
      return;
    }
    auto* idle = find(host);
    if (!idle) idle = &byHost_.try_emplace(std::string(host)).first->second;
    idle->push_back(Entry{std::move(socket), Clock::now()});
    ++count_;
  }

 private:
  struct Entry {
    tcp::socket socket;
    Clock::time_point since;
  };

  // No timer closes idle connections: a pending wait would keep the context's run() from
  // returning. Every take and put closes those kept too long instead.
  void prune(std::vector<tcp::socket>& expired) {
    auto now = Clock::now();
    for (auto& [name, idle] : byHost_) {
      while (!idle.empty() && now - idle.front().since >= kIdleFor) {
        expired.push_back(std::move(idle.front().socket));
        idle.pop_front();
        --count_;
      }
    }
  }

  std::deque<Entry>* find(std::string_view host) {
    auto it = byHost_.find(host);
    return it == byHost_.end() ? nullptr : &it->second;
  }

  void shutdown() override {
    std::lock_guard lock(mu_);
    byHost_.clear();
    count_ = 0;
  }

  std::mutex mu_;
  std::map<std::string, std::deque<Entry>, std::less<>> byHost_;
  std::size_t count_ = 0;
};

class BeastTransport final : public Transport {
 public:
  explicit BeastTransport(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  awaitable<Result<HttpReply>> Do(std::string method, std::string url, std::string body, Deadline deadline,
                                  CancelToken cancel) override {
    // No request can be made of such a URL: the caller's fault, not the peer's.
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
      co_return Fail("parse \"" + url + "\": net/url: invalid control character in URL");
    // Only failures name the call: thousands of task polls in flight need not each hold it.
    auto prefix = [&] { return methodWord(method) + " \"" + url + "\": "; };
    auto parsed = parseURL(url);
    if (!parsed) {
      Error e{prefix() + parsed.error().message, true};
      co_return Fail(e);
    }
    auto limit = Clock::now() + timeout_;
    if (deadline < limit) limit = deadline;
    bool ownLimit = limit != deadline || deadline == Deadline::max();

    auto ex = co_await net::this_coro::executor;
    const std::string hostPort = parsed->host + ":" + parsed->port;
    std::optional<tcp::socket> kept;
    if (auto* pool = IdleConnections::Of(ex)) kept = pool->Take(hostPort);
    bool reused = kept.has_value();
    beast::tcp_stream stream(kept ? std::move(*kept) : tcp::socket(ex));
    kept.reset();
    // Made only for a host name: a literal address, the usual case, needs no lookup.
    std::optional<tcp::resolver> resolver;
    bool canceled = false;
    // Runs on this strand while one of the operations below is pending (or at once).
    CancelSubscription watch(cancel, [&] {
      canceled = true;
      if (resolver) resolver->cancel();
      stream.cancel();
    });
    beast::error_code ec;
    auto fail = [&](const std::string& what) -> Result<HttpReply> {
      std::string reason = what;
      if (canceled)
        reason = "context canceled";
      else if (ec == beast::error::timeout || ec == net::error::operation_aborted)
        reason = ownLimit ? "context deadline exceeded (Client.Timeout exceeded while awaiting headers)"
                          : "context deadline exceeded";
      return Fail(Error{prefix() + reason, true});
    };
    if (canceled) co_return fail("");
    if (Clock::now() >= limit) co_return Fail(Error{prefix() + "context deadline exceeded", true});

    std::optional<http::request<http::string_body>> req;
    req.emplace(http::string_to_verb(method), parsed->target, 11);
    req->set(http::field::host, hostPort);
    req->set(http::field::user_agent, "acsgate");
    if (method == "POST" || method == "PUT" || method == "PATCH") req->set(http::field::content_type, "application/json");
    req->body() = std::move(body);
    req->prepare_payload();
    parsed->target = std::string();
    // A request that changes nothing may go again on a new connection when a kept one turns out
    // to have been closed by the NBI; any other only if none of it was sent.
    const bool replayable = method == "GET" || method == "HEAD";

    for (;;) {
      if (!reused) {
        // A literal address needs no lookup: the resolver's own thread would add a round trip
        // to every task poll, and thousands of waiting requests poll every second.
        beast::error_code literal;
        auto address = net::ip::make_address(parsed->host, literal);
        unsigned port = 0;
        auto [portEnd, portErr] =
            std::from_chars(parsed->port.data(), parsed->port.data() + parsed->port.size(), port);
        if (!literal && portErr == std::errc() && portEnd == parsed->port.data() + parsed->port.size() &&
            port <= 65535) {
          stream.expires_at(limit);
          co_await stream.async_connect(tcp::endpoint(address, static_cast<unsigned short>(port)),
                                        net::redirect_error(net::use_awaitable, ec));
        } else {
          if (!resolver) resolver.emplace(ex);
          auto results =
              co_await resolver->async_resolve(parsed->host, parsed->port, net::redirect_error(net::use_awaitable, ec));
          if (ec || canceled) co_return fail("dial tcp: lookup " + parsed->host + ": " + ec.message());
          stream.expires_at(limit);
          co_await stream.async_connect(results, net::redirect_error(net::use_awaitable, ec));
        }
        if (ec || canceled)
          co_return fail("dial tcp " + parsed->host + ":" + parsed->port + ": connect: " + ec.message());
        beast::error_code ignored;
        stream.socket().set_option(tcp::no_delay(true), ignored);
      }
      stream.expires_at(limit);

      std::size_t sent = co_await http::async_write(stream, *req, net::redirect_error(net::use_awaitable, ec));
      auto retry = [&](bool gotSome) {
        if (!reused || canceled || gotSome || ec == beast::error::timeout || ec == net::error::operation_aborted)
          return false;
        return replayable || sent == 0;
      };
      if (ec) {
        if (retry(false)) {
          reused = false;
          stream.close();
          continue;
        }
        co_return fail("write: " + ec.message());
      }
      if (canceled) co_return fail("write: ");
      // Gone once sent: the wait for the reply is the long part.
      if (!replayable) req.reset();

      beast::flat_buffer buffer;
      http::response_parser<http::string_body> parser;
      parser.body_limit(512ull * 1024 * 1024);
      // Beast reads into whatever room the buffer has, at least 512 bytes: a megabyte device
      // document would take two thousand reads. The buffer grows to fit the announced body (up
      // to 64 KiB) only once the headers are in, so a call waiting on a slow NBI holds no more.
      co_await http::async_read_header(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
      if (ec && retry(parser.got_some() || buffer.size() > 0)) {
        reused = false;
        stream.close();
        continue;
      }
      if (ec || canceled) co_return fail("read: " + ec.message());
      if (!parser.is_done()) {
        constexpr std::size_t kMaxRead = 64 * 1024;
        auto length = parser.content_length();
        std::size_t want = length ? std::min<std::uint64_t>(*length, kMaxRead) : kMaxRead;
        if (want > buffer.capacity()) buffer.reserve(want);
        co_await http::async_read(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
      }
      if (ec || canceled) co_return fail("read: " + ec.message());
      // The parser's view, not the message's: a body that ran to the end of the stream leaves
      // nothing to keep.
      const bool keep = parser.keep_alive() && buffer.size() == 0;
      auto res = parser.release();
      if (keep) {
        stream.expires_never();
        IdleConnections::For(ex).Put(hostPort, stream.release_socket());
      } else {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      }

      HttpReply reply;
      reply.status = static_cast<int>(res.result_int());
      reply.reason = std::string(res.reason());
      for (const auto& f : res) {
        if (f.name() == http::field::transfer_encoding) continue;
        reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      }
      reply.body = std::move(res.body());
      co_return reply;
    }
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<Transport> NewHTTPTransport(std::chrono::milliseconds timeout) {
  return std::make_shared<BeastTransport>(timeout);
}

std::string EscapeQuery(std::string_view s) { return PercentEncode(s); }
std::string EscapePathSegment(std::string_view s) { return PercentEncode(s); }

}  // namespace acs
