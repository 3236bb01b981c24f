#include "web/server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <unordered_set>

#include "common/deadline.hpp"
#include "logger/logger.hpp"

namespace web {

using tcp = net::ip::tcp;

// One open connection, as the server's bookkeeping sees it. Its fields other than the
// atomics are touched only on the connection's strand.
struct Conn {
  enum Phase { Waiting, Reading, Serving };
  net::any_io_executor ex;
  beast::tcp_stream* stream = nullptr;  // set while the session runs
  std::atomic<int> phase{Waiting};
};

struct Server::State : std::enable_shared_from_this<Server::State> {
  net::any_io_executor ex;
  Handler handler;
  ServerOptions opts;
  tcp::acceptor acceptor;
  std::atomic<bool> draining{false};
  std::atomic<std::size_t> serving{0};
  mutable std::mutex mu;
  std::unordered_set<std::shared_ptr<Conn>> conns;
  std::atomic<std::size_t> nextThread{0};
  State(net::any_io_executor e, Handler h, ServerOptions o)
      : ex(std::move(e)), handler(std::move(h)), opts(std::move(o)), acceptor(ex) {}

  // A single-threaded context needs no strand: its connection's handlers never run at once.
  net::any_io_executor nextConnectionExecutor() {
    const auto& threads = opts.connectionExecutors;
    if (threads.empty()) return net::make_strand(ex);
    return threads[nextThread.fetch_add(1, std::memory_order_relaxed) % threads.size()];
  }

  // Closes `c` on its strand if by then it is still waiting for a request (or, with
  // `unlessServing`, doing anything but serving one).
  static void closeIfWaiting(const std::shared_ptr<Conn>& c, bool unlessServing = false) {
    net::post(c->ex, [c, unlessServing] {
      int phase = c->phase.load();
      if (c->stream && (phase == Conn::Waiting || (unlessServing && phase != Conn::Serving))) {
        beast::error_code ec;
        c->stream->socket().close(ec);
      }
    });
  }
};

namespace {

std::string peerText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

template <class Msg>
void copyHeaders(const Response& res, Msg& msg) {
  for (const auto& [k, v] : res.headers) msg.insert(k, v);
}

awaitable<void> writeStreamHeader(beast::tcp_stream& stream, Response& res, bool keepAlive, bool chunked) {
  http::response<http::empty_body> head{static_cast<http::status>(res.status), 11};
  copyHeaders(res, head);
  head.keep_alive(keepAlive);
  if (chunked) head.chunked(true);
  http::response_serializer<http::empty_body> sr{head};
  co_await http::async_write_header(stream, sr, net::use_awaitable);
}

// The length a streaming handler promised with its own Content-Length header, if any.
std::optional<std::uint64_t> declaredLength(const Response& res) {
  std::string v = res.GetHeader("Content-Length");
  std::uint64_t n = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
  return n;
}

// Read buffers of the usual size come from, and go back to, a small stock per thread: a
// request answered at once then costs no allocation for its buffer, and a waiting one still
// hands its buffer back while it waits (the stock is bounded, not per connection).
template <class T>
struct ReadBufferAllocator {
  using value_type = T;
  static constexpr std::size_t kBlock = 4096;  // the first read's size
  static constexpr std::size_t kStock = 32;
  ReadBufferAllocator() = default;
  template <class U>
  ReadBufferAllocator(const ReadBufferAllocator<U>&) noexcept {}

  struct Stock {
    std::vector<void*> blocks;
    ~Stock() {
      for (void* p : blocks) ::operator delete(p);
    }
  };
  static std::vector<void*>& stock() {
    thread_local Stock s;
    return s.blocks;
  }
  T* allocate(std::size_t n) {
    if (n * sizeof(T) == kBlock && !stock().empty()) {
      void* p = stock().back();
      stock().pop_back();
      return static_cast<T*>(p);
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) == kBlock && stock().size() < kStock) {
      try {
        stock().push_back(p);
        return;
      } catch (...) {
      }
    }
    ::operator delete(p);
  }
  friend bool operator==(const ReadBufferAllocator&, const ReadBufferAllocator&) { return true; }
};
using ReadBuffer = beast::basic_flat_buffer<ReadBufferAllocator<char>>;

// "HTTP/1.1 <code> <reason>\r\n"; the code has three digits.
void appendStatusLine(std::string& out, unsigned code, std::string_view reason) {
  out += "HTTP/1.1 ";
  out += static_cast<char>('0' + static_cast<char>(code / 100));
  out += static_cast<char>('0' + static_cast<char>((code / 10) % 10));
  out += static_cast<char>('0' + static_cast<char>(code % 10));
  out += ' ';
  out.append(reason.data(), reason.size());
  out += "\r\n";
}

// A reply's head exactly as Beast's serializer writes it: status line, the fields in their
// order, blank line.
std::string headText(const http::response_header<>& h) {
  const unsigned code = h.result_int();
  const auto reason = h.reason();
  std::size_t size = 13 + reason.size() + 4;
  for (const auto& f : h) size += f.name_string().size() + f.value().size() + 4;
  std::string out;
  out.reserve(size);
  appendStatusLine(out, code, reason);
  for (const auto& f : h) {
    auto name = f.name_string();
    auto value = f.value();
    out.append(name.data(), name.size());
    out += ": ";
    out.append(value.data(), value.size());
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

// The same head straight from the handler's headers, when Beast's fields would keep them as
// they are: distinct names, none that framing sets (length, transfer coding, connection),
// values without the blanks it trims. Then the fields add Connection: close when the
// connection ends and the length last. False leaves `out` to the general path.
bool plainHead(const Response& res, bool keepAlive, bool noBody, std::string& out) {
  if (res.status < 0 || res.status > 999) return false;
  const auto& headers = res.headers;
  std::size_t size = 64;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const auto& [name, value] = headers[i];
    if (name.empty() || name.size() > 8192 || value.size() > 60000) return false;
    if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
        beast::iequals(name, "Connection"))
      return false;
    if (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t'))
      return false;
    for (std::size_t j = 0; j < i; ++j)
      if (beast::iequals(name, headers[j].first)) return false;
    size += name.size() + value.size() + 4;
  }
  const unsigned code = static_cast<unsigned>(res.status);
  const auto reason = http::obsolete_reason(static_cast<http::status>(code));
  out.reserve(size + reason.size());
  appendStatusLine(out, code, reason);
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (!keepAlive) out += "Connection: close\r\n";
  if (!noBody) {
    out += "Content-Length: ";
    out += std::to_string(res.body.size());
    out += "\r\n";
  }
  out += "\r\n";
  return true;
}

using BodyParser = http::request_parser<http::buffer_body>;

constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kBodyReadSize = 64 * 1024;  // Beast's own ceiling for one read

// The next piece of a streamed request body, read into the caller's buffer as it arrives; like
// a body read whole, it may not stall for longer than `idle`.
awaitable<Result<std::size_t>> readBodyPiece(beast::tcp_stream& stream, ReadBuffer& buffer, BodyParser& parser,
                                             std::chrono::milliseconds idle, char* buf, std::size_t cap) {
  while (cap > 0 && !parser.is_done()) {
    auto& body = parser.get().body();
    body.data = buf;
    body.size = cap;
    beast::error_code ec;
    stream.expires_after(idle);
    co_await http::async_read_some(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
    stream.expires_never();
    if (ec == http::error::need_buffer) ec = {};
    std::size_t n = cap - parser.get().body().size;
    parser.get().body().data = nullptr;
    if (ec) co_return Fail(ec.message());
    if (n > 0) co_return n;
  }
  co_return std::size_t{0};
}

// Notices a client that goes away while its request is being handled, by waiting for the
// idle socket to turn readable: end of stream or a reset means the client has gone; bytes (a
// pipelined request) mean it is still there, and the watch ends without firing. Runs on the
// connection's strand, like the handler it serves.
struct PeerWatch : std::enable_shared_from_this<PeerWatch> {
  CancelToken signal;
  bool active = false;  // a wait is pending on a live socket

  CancelToken Start(tcp::socket& sock) {
    if (!signal) {
      signal = std::make_shared<CancelSignal>();
      active = true;
      arm(sock);
    }
    return signal;
  }

  void Stop(tcp::socket& sock) {
    if (!active) return;
    active = false;
    beast::error_code ignored;
    sock.cancel(ignored);
  }

 private:
  void arm(tcp::socket& sock) {
    sock.async_wait(tcp::socket::wait_read, [self = shared_from_this(), &sock](beast::error_code ec) {
      // After Stop the socket may be gone: touch it only while the watch is active.
      if (ec || !self->active) return;
      char c;
      auto n = ::recv(sock.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        self->arm(sock);
        return;
      }
      self->active = false;
      if (n <= 0) self->signal->Fire();
    });
  }
};

// Keeps the serving count right on every way out of a request, exceptions included.
struct ServingScope {
  Conn& c;
  std::atomic<std::size_t>& serving;
  ServingScope(Conn& conn, std::atomic<std::size_t>& s) : c(conn), serving(s) {
    c.phase = Conn::Serving;
    ++serving;
  }
  ~ServingScope() {
    --serving;
    c.phase = Conn::Waiting;
  }
};

bool closedByPeer(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::operation_aborted || ec == beast::error::timeout || ec == net::error::bad_descriptor;
}

// One request and its reply, as the writing side sees them. Lives in the session's frame, so
// the reply's flusher needs only a pointer to it (no allocation per request).
struct Exchange {
  beast::tcp_stream& stream;
  Server::State& st;
  bool head = false;
  bool requestKeepAlive = false;
  BodyParser* bodyParser = nullptr;  // a streamed body, when the route takes one
  bool streamFailed = false;
  std::optional<std::uint64_t> fixedLength;  // a streamed reply that declared its length
  std::uint64_t sent = 0;
  Exchange(beast::tcp_stream& s, Server::State& state) : stream(s), st(state) {}
  // A stop that began while the handler ran makes this reply the connection's last; so does a
  // streamed body the handler left unread, which cannot be skipped cheaply.
  bool keepAlive() const { return requestKeepAlive && !st.draining && (!bodyParser || bodyParser->is_done()); }
};

awaitable<bool> flushStream(Exchange& x, Response& r, std::string_view more) {
  if (x.streamFailed) {
    r.body.clear();
    co_return false;
  }
  try {
    if (!r.Streaming()) {
      r.MarkStreamed();
      x.fixedLength = declaredLength(r);
      co_await writeStreamHeader(x.stream, r, x.keepAlive(), !x.fixedLength);
    }
    std::size_t size = r.body.size() + more.size();
    if (!x.head && size > 0) {
      std::array<net::const_buffer, 2> pieces{net::buffer(r.body), net::buffer(more.data(), more.size())};
      if (!x.fixedLength) {
        co_await net::async_write(x.stream, http::make_chunk(pieces), net::use_awaitable);
      } else if (x.sent + size <= *x.fixedLength) {
        co_await net::async_write(x.stream, pieces, net::use_awaitable);
        x.sent += size;
      } else {
        // More than the handler promised: the reply is broken, and so is the connection.
        x.streamFailed = true;
      }
    }
    r.body.clear();
    co_return !x.streamFailed;
  } catch (const std::exception&) {
    // The client went away; the handler goes on and its further output is dropped.
    x.streamFailed = true;
    r.body.clear();
    co_return false;
  }
}

// Reads the next request into `req` (and, for a streamed body, `bodyParser`); false when the
// connection is to close. Its own frame: the parsers are gone before the handler runs, so a
// request that waits a minute for its device does not keep them.
awaitable<bool> readRequest(Server::State& st, Conn& conn, beast::tcp_stream& stream, ReadBuffer& buffer,
                            Clock::time_point& headerDeadline, bool& first, Request& req,
                            std::unique_ptr<BodyParser>& bodyParser, bool& bodyBroken, bool& requestKeepAlive) {
  const auto& o = st.opts;
  http::request_parser<http::empty_body> headParser;
  headParser.header_limit(1024 * 1024);
  // The body's own parser sets the limit that applies. (An empty optional would mean "no
  // limit", but this Beast compares lengths against it as if it were smaller than any.)
  headParser.body_limit(kNoBodyLimit);
  beast::error_code ec;
  if (buffer.size() == 0) {
    // Waiting for the next request: idle, and closable by a shutdown or a full server.
    conn.phase = Conn::Waiting;
    if (first) stream.expires_at(headerDeadline);
    else stream.expires_after(o.idleTimeout);
    std::size_t n = co_await stream.async_read_some(buffer.prepare(4096), net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return false;
    buffer.commit(n);
    if (!first) headerDeadline = Clock::now() + o.headerTimeout;
  }
  conn.phase = Conn::Reading;
  first = false;
  // The whole head usually comes with the first read: parse it here, with no read to start
  // and no timer to set; only a head still incomplete is read on, under its deadline.
  buffer.consume(headParser.put(buffer.data(), ec));
  if (ec == http::error::need_more) {
    ec = {};
    stream.expires_at(headerDeadline);
    co_await http::async_read_header(stream, buffer, headParser, net::redirect_error(net::use_awaitable, ec));
    if (closedByPeer(ec)) co_return false;
  }
  if (ec) {
    // Malformed request line or headers: answer 400 and close, as a Go server does.
    static const std::string_view msg =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request";
    stream.expires_after(o.bodyIdleTimeout);
    co_await net::async_write(stream, net::buffer(msg.data(), msg.size()), net::redirect_error(net::use_awaitable, ec));
    co_return false;
  }

  const auto& hdr = headParser.get();
  req.method = std::string(hdr.method_string());
  req.target = std::string(hdr.target());
  SplitTarget(req.target, req);
  std::size_t fields = 0;
  for (auto it = hdr.begin(); it != hdr.end(); ++it) ++fields;
  req.headers.reserve(fields);
  for (const auto& f : hdr) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  requestKeepAlive = hdr.keep_alive();
  if (beast::iequals(hdr[http::field::expect], "100-continue")) {
    http::response<http::empty_body> cont{http::status::continue_, 11};
    stream.expires_after(o.bodyIdleTimeout);
    co_await http::async_write(stream, cont, net::use_awaitable);
  }

  // Streamed bodies are handed to the handler piece by piece as it reads them; every other
  // body is read whole, under the limit, before the handler runs.
  if (o.streamBody && o.streamBody(req)) {
    bodyParser = std::make_unique<BodyParser>(std::move(headParser));
    bodyParser->body_limit(kNoBodyLimit);
    // The parser reads no more at once than the buffer has room for, and a streamed body
    // never fills it: room for a full socket read keeps those reads large.
    buffer.reserve(kBodyReadSize);
    req.bodyReader = [&stream, &buffer, parser = bodyParser.get(), &bodyBroken, idle = o.bodyIdleTimeout](
                         char* buf, std::size_t cap) -> awaitable<Result<std::size_t>> {
      if (bodyBroken) co_return Fail(std::string("request body broken off"));
      auto got = co_await readBodyPiece(stream, buffer, *parser, idle, buf, cap);
      if (!got) bodyBroken = true;
      co_return got;
    };
    co_return true;
  }
  // A declared length over the limit is refused before any of the body is read.
  auto declared = headParser.content_length();
  http::request_parser<http::string_body> parser{std::move(headParser)};
  parser.body_limit(o.bodyLimit);
  if (declared && *declared > o.bodyLimit) ec = http::error::body_limit;
  // The body may take as long as it likes, as long as it keeps moving.
  while (!ec && !parser.is_done()) {
    stream.expires_after(o.bodyIdleTimeout);
    co_await http::async_read_some(stream, buffer, parser, net::redirect_error(net::use_awaitable, ec));
  }
  if (ec) {
    if (ec == http::error::body_limit) {
      static const std::string_view msg =
          "HTTP/1.1 413 Request Entity Too Large\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n413 Request Entity Too Large";
      stream.expires_after(o.bodyIdleTimeout);
      co_await net::async_write(stream, net::buffer(msg.data(), msg.size()), net::redirect_error(net::use_awaitable, ec));
    }
    co_return false;
  }
  req.body = std::move(parser.get().body());
  co_return true;
}

// Writes what the handler left unwritten; false when the connection is to close. Its own
// frame, alive only while the reply goes out.
awaitable<bool> finishReply(Exchange& x, Response& res) {
  auto& stream = x.stream;
  if (res.Streaming()) {
    if (x.streamFailed) co_return false;
    if (x.fixedLength) {
      if (!res.body.empty()) co_await res.Flush();
      // A reply shorter than it declared cannot be followed by another on this connection.
      if (x.streamFailed || (!x.head && x.sent != *x.fixedLength)) co_return false;
    } else {
      if (!res.body.empty() && !x.head)
        co_await net::async_write(stream, http::make_chunk(net::buffer(res.body)), net::use_awaitable);
      co_await net::async_write(stream, http::make_chunk_last(), net::use_awaitable);
    }
  } else if (x.head) {
    http::response<http::empty_body> out{static_cast<http::status>(res.status), 11};
    copyHeaders(res, out);
    if (out.find(http::field::content_length) == out.end())
      out.set(http::field::content_length, std::to_string(res.body.size()));
    out.keep_alive(x.keepAlive());
    http::response_serializer<http::empty_body> sr{out};
    co_await http::async_write_header(stream, sr, net::use_awaitable);
  } else {
    bool noBody = res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
    if (noBody) res.body.clear();
    // Head and body in one write, without the serializer's buffer sequences: most replies are
    // small, and this is every request's path.
    std::string head;
    if (!plainHead(res, x.keepAlive(), noBody, head)) {
      http::response<http::empty_body> out{static_cast<http::status>(res.status), 11};
      copyHeaders(res, out);
      out.keep_alive(x.keepAlive());
      if (!noBody) out.content_length(res.body.size());
      if (out.chunked()) {
        // A handler's own Transfer-Encoding on a reply without a body: the serializer knows it.
        http::response<http::string_body> msg{std::move(out.base()), std::move(res.body)};
        co_await http::async_write(stream, msg, net::use_awaitable);
        co_return x.keepAlive();
      }
      head = headText(out);
    }
    std::array<net::const_buffer, 2> pieces{net::buffer(head), net::buffer(res.body)};
    co_await net::async_write(stream, pieces, net::use_awaitable);
  }
  co_return x.keepAlive();
}

// The connection's own coroutine. Its frame is what a request waiting for its handler costs
// besides the handler's own frames, so what only reading or writing needs lives in the
// frames of readRequest and finishReply.
awaitable<void> session(std::shared_ptr<Server::State> st, std::shared_ptr<Conn> conn, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  conn->stream = &stream;
  ReadBuffer buffer;
  std::string peer;
  try {
    peer = peerText(stream.socket().remote_endpoint());
  } catch (...) {
  }
  // The first request's headers are timed from the connection's start.
  auto headerDeadline = Clock::now() + st->opts.headerTimeout;
  bool first = true;
  try {
    while (!st->draining) {
      Request req;
      std::unique_ptr<BodyParser> bodyParser;
      bool bodyBroken = false;
      Exchange x(stream, *st);
      req.remoteAddr = peer;
      if (!co_await readRequest(*st, *conn, stream, buffer, headerDeadline, first, req, bodyParser, bodyBroken,
                                x.requestKeepAlive))
        break;
      x.head = req.method == "HEAD";
      x.bodyParser = bodyParser.get();
      // Handlers and replies run without limits: a WAN flow may wait a minute for its device,
      // and a speed test streams for as long as the link needs.
      stream.expires_never();
      ServingScope serving(*conn, st->serving);
      // Nothing pipelined behind a request read whole: give the read buffer back while the
      // handler runs (its parsed message is gone already; only `req` holds what it said).
      if (!bodyParser && buffer.size() == 0) buffer.shrink_to_fit();
      // Only handlers that ask pay for watching the connection.
      std::shared_ptr<PeerWatch> watch;
      req.watchClient = [&stream, &watch]() {
        if (!watch) watch = std::make_shared<PeerWatch>();
        return watch->Start(stream.socket());
      };

      Response res;
      res.SetFlusher([px = &x](Response& r, std::string_view more) { return flushStream(*px, r, more); });
      co_await st->handler(req, res);
      if (watch) watch->Stop(stream.socket());
      // The peer cut its streamed body off: there is nobody to answer.
      if (bodyBroken) break;
      if (!res.Streaming() && !x.head) {
        // The usual reply, written from here: no frame of its own to make for every request.
        bool noBody = res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
        if (noBody) res.body.clear();
        std::string head;
        if (plainHead(res, x.keepAlive(), noBody, head)) {
          std::array<net::const_buffer, 2> pieces{net::buffer(head), net::buffer(res.body)};
          co_await net::async_write(stream, pieces, net::use_awaitable);
          if (!x.keepAlive()) break;
          continue;
        }
      }
      if (!co_await finishReply(x, res)) break;
    }
  } catch (const std::exception&) {
    // Connection-level failure (peer reset, write error): the connection just ends.
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  conn->stream = nullptr;
  std::lock_guard lock(st->mu);
  st->conns.erase(conn);
}

// Makes room for one more connection: false when every open one is busy.
bool admit(Server::State& st) {
  std::lock_guard lock(st.mu);
  if (st.opts.maxConnections == 0 || st.conns.size() < st.opts.maxConnections) return true;
  for (const auto& c : st.conns) {
    if (c->phase.load() == Conn::Waiting) {
      Server::State::closeIfWaiting(c);
      return true;
    }
  }
  return false;
}

awaitable<void> acceptLoop(std::shared_ptr<Server::State> st) {
  while (st->acceptor.is_open()) {
    beast::error_code ec;
    auto sock = co_await st->acceptor.async_accept(st->nextConnectionExecutor(), net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      if (ec == net::error::operation_aborted || !st->acceptor.is_open()) co_return;
      // Out of descriptors and similar: back off briefly rather than spin.
      net::steady_timer t(st->ex, std::chrono::milliseconds(50));
      co_await t.async_wait(net::use_awaitable);
      continue;
    }
    sock.set_option(tcp::no_delay(true), ec);
    if (!admit(*st)) {
      static const std::string busy =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nRetry-After: 1\r\n"
          "Connection: close\r\nContent-Length: 20\r\n\r\nService Unavailable\n";
      sock.write_some(net::buffer(busy), ec);  // a fresh socket's send buffer takes it whole
      sock.close(ec);
      continue;
    }
    auto ex = sock.get_executor();
    auto conn = std::make_shared<Conn>();
    conn->ex = ex;
    {
      std::lock_guard lock(st->mu);
      st->conns.insert(conn);
    }
    net::co_spawn(ex, session(st, conn, std::move(sock)), [](std::exception_ptr e) {
      if (e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          logger::Error("connection failed", {{"error", ex.what()}});
        }
      }
    });
  }
}

// Socket errors in the lower-case form that listener errors are usually read in.
std::string errorText(const beast::error_code& ec) {
  std::string m = ec.message();
  if (!m.empty()) m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  return m;
}

bool parsePort(const std::string& text, unsigned short& out) {
  if (text.empty()) return false;
  unsigned v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v > 65535) return false;
  out = static_cast<unsigned short>(v);
  return true;
}

}  // namespace

Server::Server(net::any_io_executor ex, Handler handler, ServerOptions opts)
    : state_(std::make_shared<State>(std::move(ex), std::move(handler), opts)) {}

Server::~Server() { Stop(); }

Result<void> Server::Listen(const std::string& port) { return Listen("", port); }

Result<void> Server::Listen(const std::string& host, const std::string& port) {
  std::string shown = host + ":" + port;
  unsigned short p = 0;
  if (!parsePort(port, p)) return Fail("listen tcp: address " + shown + ": invalid port");
  beast::error_code ec;
  tcp::endpoint ep;
  if (host.empty()) {
    ep = tcp::endpoint(tcp::v6(), p);
  } else {
    auto addr = net::ip::make_address(host, ec);
    if (ec) return Fail("listen tcp " + shown + ": " + errorText(ec));
    ep = tcp::endpoint(addr, p);
  }
  auto& a = state_->acceptor;
  a.open(ep.protocol(), ec);
  if (ec && host.empty()) {
    // No IPv6 on this machine: all IPv4 interfaces instead.
    ep = tcp::endpoint(tcp::v4(), p);
    ec.clear();
    a.open(ep.protocol(), ec);
  }
  if (ec) return Fail("listen tcp " + shown + ": socket: " + errorText(ec));
  if (ep.protocol() == tcp::v6()) a.set_option(net::ip::v6_only(false), ec);
  a.set_option(net::socket_base::reuse_address(true), ec);
  a.bind(ep, ec);
  if (ec) {
    a.close();
    return Fail("listen tcp " + shown + ": bind: " + errorText(ec));
  }
  a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    a.close();
    return Fail("listen tcp " + shown + ": listen: " + errorText(ec));
  }
  return Ok();
}

void Server::Start() {
  net::co_spawn(state_->ex, acceptLoop(state_), [](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        logger::Error("accept loop failed", {{"error", ex.what()}});
      }
    }
  });
}

void Server::Stop() {
  if (!state_) return;
  net::post(state_->acceptor.get_executor(), [st = state_] {
    beast::error_code ec;
    st->acceptor.close(ec);
  });
}

void Server::Shutdown() {
  if (!state_) return;
  state_->draining = true;
  Stop();
  std::lock_guard lock(state_->mu);
  // A request still being read has not been acted on: the client may send it elsewhere.
  for (const auto& c : state_->conns) State::closeIfWaiting(c, true);
}

std::size_t Server::ActiveRequests() const { return state_->serving.load(); }

std::size_t Server::OpenConnections() const {
  std::lock_guard lock(state_->mu);
  return state_->conns.size();
}

std::uint16_t Server::Port() const {
  beast::error_code ec;
  auto ep = state_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

}  // namespace web
