#include "runtime/runtime.h"
#include "runtime/task.h"

#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/sanitizers.h"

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

// The process's address-space size in bytes, from /proc; 0 when unknown.
std::size_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

std::size_t threads_in_process() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// How the forked child of `build_runtime_short_of_threads` is kept from
// creating many threads.
enum class ThreadLimit {
  // Its address space is limited to what it already uses plus 256 MiB, far
  // less than the threads' stacks need. Binds every user.
  AddressSpace,
  // It becomes an ordinary user allowed 16 processes and threads in all;
  // needs root. Sanitizers that reserve address space do not mind this one.
  ProcessCount,
};

// Builds a runtime with `config` in a forked child under `limit`. The child
// exits with the errno of the std::system_error the constructor threw when
// no thread of it is left running, and with 100 or more otherwise. Returns
// that status, or -1 when the child hung or died.
int build_runtime_short_of_threads(RuntimeConfig config, ThreadLimit limit) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (limit == ThreadLimit::AddressSpace) {
      const rlim_t bytes = address_space_in_use() + (rlim_t{256} << 20);
      const struct rlimit value = {bytes, bytes};
      if (::setrlimit(RLIMIT_AS, &value) != 0) ::_exit(100);
    } else {
      const struct rlimit value = {16, 16};
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      if (::setrlimit(RLIMIT_NPROC, &value) != 0) ::_exit(100);
    }
    try {
      Runtime runtime(config);
      ::_exit(101);  // every thread started: the limit did not bind
    } catch (const std::system_error& e) {
      ::_exit(threads_in_process() == 1 ? e.code().value() : 102);
    } catch (...) {
      ::_exit(103);
    }
  }
  // A hang is the fault under test; the deadline only ends the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Runtime, ThreadsRefusedByTheSystemFailTheConstructorCleanly) {
  if (testing::kThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer runs a thread of its own, so the thread count shows nothing";
  }
  ThreadLimit limit = ThreadLimit::AddressSpace;
  if (testing::kSanitizerReservesAddressSpace) {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the sanitizer's reserved address space exceeds any address-space limit, "
                      "and only root can limit threads by user";
    }
    limit = ThreadLimit::ProcessCount;
  }
  const struct {
    const char* pool;
    RuntimeConfig config;
  } cases[] = {
      {"workers", RuntimeConfig{.worker_threads = 4096, .blocking_threads = 1}},
      {"blocking", RuntimeConfig{.worker_threads = 2, .blocking_threads = 4096}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pool);
    EXPECT_EQ(build_runtime_short_of_threads(c.config, limit), EAGAIN);
  }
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
