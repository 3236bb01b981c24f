/*
 * Runs the simulated northbound server. Simulator forwards device and behaviour settings to an
 * NBIState and owns an Impl that holds the io_context, the listener and the worker threads. Start
 * binds the acceptor, whose coroutine loop spawns one session per connection. Each session reads a
 * request, checks the down and hang flags, asks the NBIState for the reply, may delay it, then
 * writes it and keeps the connection while both sides allow. The flags are atomics that sessions
 * read on every request, so a change made from another thread takes effect on the next request.
 */
#include "simulator.hpp"

#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "common/asio.hpp"
#include "document.hpp"
#include "nbi_handler.hpp"

namespace acssim {

using tcp = net::ip::tcp;

struct Simulator::Impl {
  explicit Impl(Options o) : options(std::move(o)), acceptor(ioc) {}

  Options options;
  // Descriptors of the open connections, so that going down can close them all at once.
  // Before the io_context: sessions still open when it goes leave this set as they end.
  std::mutex openMu;
  std::set<int> open;
  net::io_context ioc;
  // Declared after ioc, so ioc is already constructed when the constructor binds the acceptor to
  // it.
  tcp::acceptor acceptor;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  uint16_t port = 0;
  bool started = false;

  NBIState state;  // guarded by its own mutex
  std::atomic<int64_t> slowMs{0};
  std::atomic<bool> down{false};
  std::atomic<bool> hang{false};
  // As a Node.js server does by default: an idle kept connection is closed after five seconds.
  std::atomic<int64_t> keepAliveMs{5000};
  std::atomic<uint64_t> accepted{0};

  void openAcceptor() {
    // Once a port is known it is reused, so reopening after SetDown or a Stop and Start keeps the
    // address; with options.port 0 the first bind takes an ephemeral port, saved below.
    tcp::endpoint ep(net::ip::make_address(options.host), port ? port : options.port);
    acceptor.open(ep.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen(net::socket_base::max_listen_connections);
    port = acceptor.local_endpoint().port();
    // Each opening starts a fresh accept loop; the previous loop ended when its acceptor was
    // closed.
    net::co_spawn(ioc, acceptLoop(), net::detached);
  }

  awaitable<void> acceptLoop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
      // Closing the acceptor aborts the pending accept and ends this loop; any other accept error
      // is skipped and the loop waits again.
      if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) continue;
      ++accepted;
      // An exception from a session is dropped here and ends only that connection.
      net::co_spawn(ioc, session(std::move(socket)), [](std::exception_ptr) {});
    }
  }

  // Leaves `open` before the descriptor is closed, so it is never another connection's number.
  struct Tracked {
    Impl* impl;
    int fd;
    Tracked(Impl* i, int f) : impl(i), fd(f) {
      std::lock_guard lock(impl->openMu);
      impl->open.insert(fd);
    }
    void forget() {
      std::lock_guard lock(impl->openMu);
      impl->open.erase(fd);
    }
    // forget may run twice, once from reset and again here; erasing an absent descriptor does
    // nothing.
    ~Tracked() { forget(); }
  };

  static void reset(beast::tcp_stream& stream, Tracked& tracked) {
    tracked.forget();
    beast::error_code ec;
    // A zero linger makes close send a reset instead of a normal close, so the client sees the
    // connection torn down.
    stream.socket().set_option(net::socket_base::linger(true, 0), ec);
    stream.socket().close(ec);
  }

  void closeOpenConnections() {
    std::lock_guard lock(openMu);
    // Only shuts the sockets down, leaving each one to its session, whose pending read then fails
    // and ends it; holding openMu keeps any descriptor from being closed while this loop runs.
    for (int fd : open) ::shutdown(fd, SHUT_RDWR);
  }

  awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    Tracked tracked(this, stream.socket().native_handle());
    beast::flat_buffer buffer;
    for (;;) {
      // A connection kept open from before going down is reset before it can read again.
      if (down) {
        reset(stream, tracked);
        co_return;
      }
      http::request<http::string_body> req;
      // The idle deadline covers only the wait for the next request: with 5000 ms a client silent
      // for five seconds gets a read error here and the session ends.
      stream.expires_after(std::chrono::milliseconds(keepAliveMs.load()));
      beast::error_code ec;
      co_await http::async_read(stream, buffer, req, net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return;
      // No deadline on handling or writing, so a slow delay longer than the keep-alive does not
      // cut the reply off.
      stream.expires_never();
      if (down) {
        reset(stream, tracked);
        co_return;
      }
      if (hang) {
        // The request is logged but never handled, so Requests shows it while no task is created;
        // the session then waits until the io_context stops.
        state.Log(req);
        net::steady_timer forever(co_await net::this_coro::executor, net::steady_timer::time_point::max());
        co_await forever.async_wait(net::redirect_error(net::use_awaitable, ec));
        co_return;
      }
      std::optional<http::response<http::string_body>> res = state.Handle(req);
      if (!res) {  // the real server drops such requests without a reply
        reset(stream, tracked);
        co_return;
      }
      // The delay comes after Handle, so the state change has already happened when the reply is
      // held back.
      if (auto ms = slowMs.load(); ms > 0) {
        net::steady_timer t(co_await net::this_coro::executor, std::chrono::milliseconds(ms));
        co_await t.async_wait(net::redirect_error(net::use_awaitable, ec));
      }
      bool keepAlive = res->keep_alive();
      co_await http::async_write(stream, *res, net::redirect_error(net::use_awaitable, ec));
      if (ec || !keepAlive) {
        // Sends a normal close after the last reply; the socket itself closes when the stream is
        // destroyed.
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
    }
  }

  // Runs fn on the io_context and waits for it, so acceptor changes never race the accept loop.
  template <class F>
  void runOnIO(F fn) {
    std::promise<void> done;
    net::dispatch(ioc, [&] {
      try {
        fn();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    done.get_future().get();
  }
};

Simulator::Simulator() : Simulator(Options{}) {}
Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Simulator::~Simulator() { Stop(); }

void Simulator::Start() {
  if (impl_->started) return;
  // A previous Stop left the io_context stopped; without restart every run would return at once.
  impl_->ioc.restart();
  impl_->openAcceptor();
  // The work guard keeps run from returning while no handler is pending.
  impl_->work.emplace(impl_->ioc.get_executor());
  // At least one thread runs, even when options.threads is zero or negative.
  for (int i = 0; i < std::max(1, impl_->options.threads); ++i) {
    impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  }
  impl_->started = true;
}

void Simulator::Stop() {
  if (!impl_->started) return;
  impl_->started = false;
  // Drops the guard, stops and joins the threads before closing the acceptor, so no io thread is
  // using it by then.
  impl_->work.reset();
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

uint16_t Simulator::Port() const { return impl_->port; }
std::string Simulator::BaseURL() const {
  return "http://" + impl_->options.host + ":" + std::to_string(impl_->port);
}

void Simulator::AddDevice(json doc) { impl_->state.AddDevice(std::move(doc)); }

std::string Simulator::LoadDocumentFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  json doc = json::parse(in);
  // Only an object whose `_id` is a string is accepted; anything else throws before the state is
  // touched.
  if (!doc.is_object() || !doc.contains("_id") || !doc["_id"].is_string()) {
    throw std::runtime_error(file.string() + ": not a device document");
  }
  std::string id = doc["_id"].get<std::string>();
  AddDevice(std::move(doc));
  return id;
}

std::vector<std::string> Simulator::LoadDemoDevices() {
  std::vector<std::string> ids;
  for (auto& doc : DemoDevices()) {
    // The id is read before the document is moved away.
    ids.push_back(doc["_id"].get<std::string>());
    AddDevice(std::move(doc));
  }
  return ids;
}

bool Simulator::RemoveDevice(const std::string& id) { return impl_->state.RemoveDevice(id); }
json Simulator::Document(const std::string& id) const { return impl_->state.Document(id); }
std::vector<std::string> Simulator::DeviceIds() const { return impl_->state.DeviceIds(); }
void Simulator::SetLastInform(const std::string& id, std::chrono::system_clock::time_point t) {
  // WithDevice clears the cached text first, so the served document is written again with the new
  // time.
  impl_->state.WithDevice(id, [&](DeviceEntry& d) { d.doc["_lastInform"] = ISOTime(t); });
}

void Simulator::SetMode(const std::string& id, Mode mode) {
  impl_->state.WithDevice(id, [&](DeviceEntry& d) { d.mode = mode; });
}
void Simulator::SetTaskMode(const std::string& id, const std::string& taskName, Mode mode) {
  impl_->state.WithDevice(id, [&](DeviceEntry& d) { d.taskModes[taskName] = mode; });
}
void Simulator::SetRefuseStatus(const std::string& id, int status, std::string body) {
  impl_->state.WithDevice(id, [&](DeviceEntry& d) {
    // Setting a refuse status also switches the whole device to Refuse.
    d.mode = Mode::Refuse;
    d.refuseStatus = status;
    d.refuseBody = std::move(body);
  });
}
void Simulator::SetFault(const std::string& id, FaultSpec fault) {
  impl_->state.WithDevice(id, [&](DeviceEntry& d) { d.fault = std::move(fault); });
}
void Simulator::SetOfflineReason(const std::string& id, std::string reason) {
  impl_->state.WithDevice(id, [&](DeviceEntry& d) { d.offlineReason = std::move(reason); });
}
void Simulator::CompleteAfterPolls(const std::string& id, int n) {
  impl_->state.WithDevice(id, [&](DeviceEntry& d) { d.completeAfterPolls = n; });
}
void Simulator::SetPasswordsReadBackEmpty(const std::string& id, bool on) {
  impl_->state.WithDevice(id, [&](DeviceEntry& d) { d.apply.passwordsReadBackEmpty = on; });
}

void Simulator::SetDiagnosticsRun(const std::string& id, DiagnosticsRun run) {
  impl_->state.WithDevice(id, [&](DeviceEntry& d) { d.diagnostics.run = std::move(run); });
}
void Simulator::SetStrictTypes(const std::string& id, bool on) {
  impl_->state.WithDevice(id, [&](DeviceEntry& d) { d.apply.strictTypes = on; });
}

void Simulator::SetSlow(std::chrono::milliseconds delay) { impl_->slowMs = delay.count(); }

void Simulator::SetDown(bool down) {
  // exchange returns the old flag, so a repeated setting does nothing; before Start only the flag
  // changes, and sessions check it once serving begins.
  if (impl_->down.exchange(down) == down || !impl_->started) return;
  impl_->runOnIO([&] {
    if (down) {
      beast::error_code ec;
      impl_->acceptor.close(ec);
      impl_->closeOpenConnections();
    } else {
      // Reopening binds the port saved by the first bind.
      impl_->openAcceptor();
    }
  });
}

void Simulator::SetHang(bool hang) { impl_->hang = hang; }
void Simulator::SetKeepAliveTimeout(std::chrono::milliseconds idle) { impl_->keepAliveMs = idle.count(); }
uint64_t Simulator::Connections() const { return impl_->accepted; }

std::vector<LoggedRequest> Simulator::Requests() const { return impl_->state.Requests(); }
void Simulator::ClearRequests() { impl_->state.ClearRequests(); }
std::vector<json> Simulator::PendingTasks() const { return impl_->state.PendingTasks(); }
std::vector<json> Simulator::Faults() const { return impl_->state.Faults(); }
std::vector<json> Simulator::CompletedTasks() const { return impl_->state.CompletedTasks(); }

// Example: DeviceId("001122", "", "AB-1") gives "001122-AB%2D1"; a hyphen inside a part is
// encoded, so the hyphens between parts stay unambiguous.
std::string DeviceId(const std::string& oui, const std::string& productClass, const std::string& serial) {
  auto enc = [](const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        // High half of the byte first, in upper-case hex: ':' gives "%3A".
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  if (productClass.empty()) return enc(oui) + "-" + enc(serial);
  return enc(oui) + "-" + enc(productClass) + "-" + enc(serial);
}

}  // namespace acssim
