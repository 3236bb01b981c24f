// The one way into Asio and Beast. Boost 1.74's awaitable.hpp uses std::exchange without
// including <utility>, so it must come first.
#pragma once
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

template <class T>
using awaitable = boost::asio::awaitable<T>;
