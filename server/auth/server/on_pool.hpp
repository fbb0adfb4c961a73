// Runs a slow step (argon2id hashing or verification) on a thread pool of the auth module and resumes the
// awaiting coroutine on its own executor, so neither the I/O threads nor the single writer wait on it.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "http/request.hpp"

namespace quillo::server::auth {

// Runs `fn` on `pool` and resumes the coroutine on its own executor with the result.
template <class T>
asio::awaitable<T> on_pool(asio::thread_pool& pool, std::function<T()> fn) {
  std::optional<T> result;
  std::exception_ptr error;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        asio::post(pool, [h, &fn, &result, &error] {
          try {
            result = fn();
          } catch (...) {
            error = std::current_exception();
          }
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h]() mutable { std::move (*h)(); });
        });
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  co_return std::move(*result);
}

}  // namespace quillo::server::auth
