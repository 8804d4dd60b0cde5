#pragma once
// The one pool for blocking work: building TLS configurations, reading and writing cache files,
// building a room's game tables.
//
// A coroutine on a polled io_context hands work to the pool with run_blocking and waits for it
// without blocking the polling thread beyond what its step allows: the result comes back through a
// future that the coroutine checks each time its context is polled, never as a completion posted to
// the context, because the context may be gone by the time the work is done (a pending connect
// dropped with its context). A job that ends within what the step allows is taken in the same step.
//
// The work must own everything it touches (capture by value): the coroutine that waits for it may be
// destroyed while it runs, and at exit the pool joins a running task only after the program's other
// statics may already be gone. Shared state such as a cache of results is written by the waiting
// coroutine, on its own thread, once the result is back.

#include <chrono>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/step.hpp"

namespace archipelago::runtime {

// The pool, made on first use. OpenSSL is set up before it, so that OpenSSL's clean-up at exit runs
// after the pool's threads are joined and still frees their OpenSSL state.
boost::asio::thread_pool& blocking_pool();

// Hands `work` to the pool; its result comes through the future.
template <class F>
std::future<std::invoke_result_t<F>> start_blocking(F work) {
  using Result = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
  std::future<Result> done = task->get_future();
  boost::asio::post(blocking_pool(), [task] { (*task)(); });
  return done;
}

// True once `done` holds its result, waiting for it while the running step allows (see
// job_done_within_step).
template <class Result>
bool ready_within_step(boost::asio::io_context& io, const std::future<Result>& done) {
  return job_done_within_step(io, [&done](std::chrono::steady_clock::duration wait) {
    return done.wait_for(wait) == std::future_status::ready;
  });
}

// Waits for work that start_blocking handed over, without blocking the polling thread beyond what
// its step allows.
template <class Result>
boost::asio::awaitable<Result> await_blocking(std::future<Result>& done) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto* io_executor = executor.template target<boost::asio::io_context::executor_type>();
  boost::asio::io_context* io = io_executor != nullptr ? &io_executor->context() : nullptr;
  boost::asio::steady_timer tick(executor);
  // A timer that is already due would run again within the same poll; one a millisecond ahead is
  // seen at the next poll, or within the step while the step waits.
  while (io != nullptr ? !ready_within_step(*io, done)
                       : done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    tick.expires_after(std::chrono::milliseconds(1));
    co_await tick.async_wait(boost::asio::use_awaitable);
  }
  co_return done.get();
}

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F work) {
  std::future<std::invoke_result_t<F>> done = start_blocking(std::move(work));
  co_return co_await await_blocking(done);
}

}  // namespace archipelago::runtime
