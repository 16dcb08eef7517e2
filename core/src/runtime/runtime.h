// The one asynchronous runtime of the process: a pool of worker threads that
// run Asio coroutines (one per online processor unless SARVEL_WORKER_THREADS
// says otherwise), plus a small pool for blocking work such as reading
// standard input.
//
// `Runtime` is created on the main thread; `block_on` drives one coroutine to
// completion from there. Its executors may be used from any thread.
//
// Building a runtime either succeeds with every thread running or fails with
// none left behind: when the system refuses a thread, the threads already
// started are stopped and joined and the constructor throws the system's
// error as std::system_error (EAGAIN: "Resource temporarily unavailable").
#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace sarvel {

// Environment variable that sets the number of worker threads.
inline constexpr const char* kWorkerThreadsVariable = "SARVEL_WORKER_THREADS";

struct RuntimeConfig {
  std::size_t worker_threads = 1;
  std::size_t blocking_threads = 4;

  // Worker count from SARVEL_WORKER_THREADS when it holds a positive decimal
  // integer; otherwise (unset, empty, zero, anything else) the number of
  // online processors, and 1 when that is unknown. Never fails.
  static RuntimeConfig from_environment();
};

class Runtime {
 public:
  // Throws std::system_error when a thread or the event machinery cannot be
  // created, and std::bad_alloc when memory runs out; nothing is left running.
  explicit Runtime(RuntimeConfig config);
  ~Runtime();  // shuts down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Executor of the worker pool; tasks spawned on it run on worker threads.
  asio::any_io_executor executor() { return io_.get_executor(); }
  // Executor of the blocking pool (standard input and output).
  asio::any_io_executor blocking_executor() { return blocking_io_.get_executor(); }
  std::size_t worker_count() const { return workers_.size(); }

  // Runs `task` on the worker pool and blocks the calling thread until it
  // completes; rethrows an exception that escaped the task.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    asio::co_spawn(io_, drive(std::move(task), promise), [&promise](std::exception_ptr e) {
      if (e) promise.set_exception(e);
    });
    return future.get();
  }

  // Stops the worker and blocking pools and joins their threads. Tasks still
  // pending are dropped. Idempotent.
  void shutdown();

 private:
  template <class T>
  static asio::awaitable<void> drive(asio::awaitable<T> task, std::promise<T>& promise) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise.set_value();
    } else {
      promise.set_value(co_await std::move(task));
    }
  }

  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  // Starts `count` threads that each run `context` until it is stopped.
  static void start_threads(asio::io_context& context, std::size_t count, std::vector<std::thread>& threads);

  asio::io_context io_;
  asio::io_context blocking_io_;
  std::optional<WorkGuard> work_;
  std::optional<WorkGuard> blocking_work_;
  std::vector<std::thread> workers_;
  std::vector<std::thread> blocking_threads_;
  bool stopped_ = false;
};

// Runs `fn` on the blocking pool of `blocking` and resumes the caller on its
// own executor with the result. `fn` must not throw.
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn>> run_blocking(asio::any_io_executor blocking, Fn fn) {
  using R = std::invoke_result_t<Fn>;
  auto resume = co_await asio::this_coro::executor;
  // Named, not written inside the co_await expression: GCC 12 destroys the
  // captures of a lambda temporary in a co_await operand twice.
  auto initiation = [blocking, resume, fn = std::move(fn)](auto handler) mutable {
    asio::post(blocking, [resume, fn = std::move(fn), handler = std::move(handler)]() mutable {
      R result = fn();
      asio::post(resume, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(nullptr, std::move(result));
      });
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
      std::move(initiation), asio::use_awaitable);
}

}  // namespace sarvel
