// Replies on the wire are byte for byte what Beast's serializer makes of the handler's
// response (the server writes the usual head itself), and connections dealt out to
// single-threaded contexts serve and stop like the rest.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "http_client.hpp"
#include "web/server.hpp"

namespace {

struct Case {
  int status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

const std::vector<Case> kCases = {
    {200, {{"Content-Type", "application/json"}}, "{}\n"},
    {401, {{"Vary", "Origin"}, {"Content-Type", "application/json"}}, "{\"error\":\"x\"}\n"},
    // Beast keeps a repeated name next to its first occurrence.
    {200, {{"Vary", "a"}, {"X-One", "1"}, {"vary", "b"}}, "dup"},
    // A handler's own length is replaced by the real one, at the end.
    {200, {{"Content-Length", "99"}, {"X-After", "1"}}, "hello"},
    {200, {{"X-Pad", "  padded\t"}, {"X-Empty", ""}}, "pad"},
    {204, {{"X-Drop", "1"}}, "dropped"},
    {304, {}, ""},
    {599, {{"content-type", "text/plain"}}, "odd status"},
    {200, {{"Connection", "keep-alive"}}, "own connection header"},
    {204, {{"Transfer-Encoding", "chunked"}}, ""},
};

// What the serializer writes for the case: the handler's headers in order, the connection's
// fate, the real length.
std::string serialized(const Case& c, bool keepAlive) {
  http::response<http::string_body> out{static_cast<http::status>(c.status), 11};
  for (const auto& [k, v] : c.headers) out.insert(k, v);
  out.body() = c.body;
  out.keep_alive(keepAlive);
  bool noBody = c.status == 204 || c.status == 304 || (c.status >= 100 && c.status < 200);
  if (noBody) out.body().clear();
  else out.prepare_payload();
  std::ostringstream os;
  os << out;
  return os.str();
}

class ReplyBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    web::ServerOptions opts;
    opts.connectionExecutors = {a_.get_executor(), b_.get_executor()};
    server_ = std::make_unique<web::Server>(
        a_.get_executor(),
        [](web::Request& req, web::Response& res) -> awaitable<void> {
          const Case& c = kCases.at(std::stoul(req.path.substr(std::string("/case/").size())));
          res.WriteHeader(c.status);
          for (const auto& [k, v] : c.headers) res.AddHeader(k, v);
          res.Write(c.body);
          co_return;
        },
        opts);
    ASSERT_TRUE(server_->Listen("127.0.0.1", "0"));
    server_->Start();
    threads_.emplace_back([this] { a_.run(); });
    threads_.emplace_back([this] { b_.run(); });
  }
  void TearDown() override {
    server_->Stop();
    keepA_.reset();
    keepB_.reset();
    a_.stop();
    b_.stop();
    for (auto& t : threads_) t.join();
    server_.reset();
  }

  net::io_context a_{1}, b_{1};
  net::executor_work_guard<net::io_context::executor_type> keepA_ = net::make_work_guard(a_);
  net::executor_work_guard<net::io_context::executor_type> keepB_ = net::make_work_guard(b_);
  std::unique_ptr<web::Server> server_;
  std::vector<std::thread> threads_;
};

TEST_F(ReplyBytes, EveryReplyIsWhatTheSerializerWrites) {
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    // A keep-alive request and a last one pipelined behind it: both fates of the connection.
    std::string target = "/case/" + std::to_string(i);
    std::string got = testsupport::RawExchange(
        server_->Port(), "GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\nGET " + target +
                             " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(got, serialized(kCases[i], true) + serialized(kCases[i], false)) << "case " << i;
  }
}

TEST_F(ReplyBytes, ConnectionsOnEveryContextServeAndCloseOnShutdown) {
  // Four idle keep-alive connections, dealt out over both contexts; a stop closes them all.
  net::io_context client;  // before the streams: it must outlive them
  std::vector<std::unique_ptr<beast::tcp_stream>> conns;
  for (int i = 0; i < 4; ++i) {
    auto s = std::make_unique<beast::tcp_stream>(client);
    s->connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->Port()));
    http::request<http::empty_body> req{http::verb::get, "/case/0", 11};
    req.set(http::field::host, "t");
    http::write(*s, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(*s, buf, res);
    EXPECT_EQ(res.body(), "{}\n");
    conns.push_back(std::move(s));
  }
  EXPECT_EQ(server_->OpenConnections(), 4u);
  server_->Shutdown();
  for (auto& s : conns) {
    char c;
    beast::error_code ec;
    s->socket().read_some(net::buffer(&c, 1), ec);
    EXPECT_EQ(ec, net::error::eof);
  }
}

}  // namespace
