#include "runtime/runtime.h"
#include "runtime/task.h"

#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace sarvel {
namespace {

asio::awaitable<int> after(int value, int ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

asio::awaitable<int> throws() {
  throw std::runtime_error("boom");
  co_return 0;
}

TEST(Runtime, JoinCollectsInOrderWhateverFinishesFirst) {
  Runtime runtime(RuntimeConfig{.worker_threads = 4});
  auto ex = runtime.executor();
  auto results = runtime.block_on([](asio::any_io_executor ex) -> asio::awaitable<std::vector<int>> {
    std::vector<JoinHandle<int>> tasks;
    tasks.push_back(spawn(ex, after(1, 60)));
    tasks.push_back(spawn(ex, after(2, 1)));
    tasks.push_back(spawn(ex, after(3, 30)));
    std::vector<int> out;
    for (auto& t : tasks) out.push_back((co_await t.join()).value());
    co_return out;
  }(ex));
  EXPECT_EQ(results, (std::vector<int>{1, 2, 3}));
}

TEST(Runtime, PanickingTaskYieldsError) {
  Runtime runtime(RuntimeConfig{.worker_threads = 2});
  auto ex = runtime.executor();
  auto result = runtime.block_on([](asio::any_io_executor ex) -> asio::awaitable<Result<int>> {
    co_return co_await spawn(ex, throws()).join();
  }(ex));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "task panicked: boom");
}

TEST(Runtime, WorkerCountFromEnvironment) {
  const struct {
    const char* value;
    bool is_default;
    std::size_t want;
  } cases[] = {{"3", false, 3}, {"0", true, 0}, {"-2", true, 0}, {"x", true, 0}, {"", true, 0}, {" 2", true, 0}};
  ::unsetenv(kWorkerThreadsVariable);
  const auto fallback = RuntimeConfig::from_environment().worker_threads;
  EXPECT_GE(fallback, 1u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv(kWorkerThreadsVariable, c.value, 1);
    EXPECT_EQ(RuntimeConfig::from_environment().worker_threads, c.is_default ? fallback : c.want);
  }
  ::unsetenv(kWorkerThreadsVariable);
}

}  // namespace
}  // namespace sarvel

namespace sarvel {
namespace {

asio::awaitable<int> value_now(int v) { co_return v; }

// Many tasks that finish at once, joined in order while they complete on
// other threads: the join must never race with the task's completion.
TEST(RuntimeConcurrency, ManyImmediateTasksJoinedInOrder) {
  Runtime runtime(RuntimeConfig{.worker_threads = 4});
  auto ex = runtime.executor();
  for (int round = 0; round < 50; ++round) {
    auto sum = runtime.block_on([](asio::any_io_executor ex) -> asio::awaitable<long> {
      std::vector<JoinHandle<int>> tasks;
      for (int i = 0; i < 64; ++i) tasks.push_back(spawn(ex, value_now(i)));
      long total = 0;
      for (auto& t : tasks) total += (co_await t.join()).value();
      co_return total;
    }(ex));
    ASSERT_EQ(sum, 64 * 63 / 2);
  }
}

}  // namespace
}  // namespace sarvel
