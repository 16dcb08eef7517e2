// Spawned tasks that can be awaited later, in any order.
//
//   auto first = spawn(ex, fetch(a));
//   auto second = spawn(ex, fetch(b));   // both run now
//   auto a_page = co_await first.join(); // collected in our order
//
// A task that throws yields an `Error` "task panicked: {what}" from `join`
// instead of propagating the exception. Dropping a `JoinHandle` without
// joining lets the task run to its end and discards its value. Handles may be
// joined from any thread, once.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "error.h"

namespace sarvel {

namespace detail {

template <class T>
struct TaskState {
  explicit TaskState(const asio::any_io_executor& executor) : ready(executor, 1) {}

  std::optional<Result<T>> result;
  // Signalled once, after `result` is set; the channel also orders the write
  // of `result` before the joiner's read.
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> ready;

  void finish(Result<T> value) {
    result.emplace(std::move(value));
    ready.try_send(asio::error_code{}, true);
  }
};

inline std::string panic_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("task panicked: ") + ex.what();
  } catch (...) {
    return "task panicked: unknown exception";
  }
}

template <class T>
asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, asio::awaitable<T> task) {
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->finish(Result<void>());
    } else {
      state->finish(Result<T>(co_await std::move(task)));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) state->finish(Error(panic_text(failure)));
}

}  // namespace detail

template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  // Waits for the task and yields its value, or the panic error.
  asio::awaitable<Result<T>> join() {
    auto state = state_;
    co_await state->ready.async_receive(asio::use_awaitable);
    co_return std::move(*state->result);
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `task` on `executor` at once and returns a handle to await it.
template <class T>
JoinHandle<T> spawn(const asio::any_io_executor& executor, asio::awaitable<T> task) {
  auto state = std::make_shared<detail::TaskState<T>>(executor);
  asio::co_spawn(executor, detail::run_task<T>(state, std::move(task)), asio::detached);
  return JoinHandle<T>(std::move(state));
}

}  // namespace sarvel
