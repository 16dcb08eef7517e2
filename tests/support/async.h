// Runs coroutines to completion from a plain test body.
//
//   auto result = sarvel::testing::run_async([&]() -> asio::awaitable<int> { co_return 1; });
#pragma once

#include <utility>

#include "runtime/runtime.h"

namespace sarvel::testing {

// A runtime with `workers` worker threads, shared by the tests of one binary.
inline Runtime& test_runtime(std::size_t workers = 4) {
  static Runtime runtime(RuntimeConfig{.worker_threads = workers});
  return runtime;
}

// Calls `make` (a callable returning asio::awaitable<T>) and blocks until the
// coroutine completes on the test runtime.
template <class Make>
auto run_async(Make&& make) {
  return test_runtime().block_on(std::forward<Make>(make)());
}

}  // namespace sarvel::testing
