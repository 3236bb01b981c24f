#pragma once
#include <functional>
#include <utility>

#include "common/asio.hpp"

// A suspended coroutine's completion handler as a plain callback: whichever thread calls it,
// the coroutine resumes on its own executor, never inside the caller's lock or frame.
template <class Handler>
std::move_only_function<void()> ResumeOnOwnExecutor(Handler handler) {
  return [h = std::move(handler)]() mutable {
    auto ex = net::get_associated_executor(h);
    net::post(ex, std::move(h));
  };
}
