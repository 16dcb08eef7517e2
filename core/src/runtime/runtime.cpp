/*
 * Chooses the worker count from the environment and runs two io_contexts, each on its own thread
 * pool. Work guards keep run() from returning while a pool is idle; shutdown drops them, stops the
 * contexts and joins the worker pool before the blocking pool.
 */
#include "runtime/runtime.h"

#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include "text/ascii.h"

namespace sarvel {

namespace {

std::optional<std::size_t> positive_decimal(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::size_t value = 0;
  for (std::string_view s(text); char c : s) {
    if (!ascii::is_digit(c)) return std::nullopt;
    // Checked before multiplying, so the value stays at most 1000009 and cannot overflow.
    if (value > 100000) return std::nullopt;  // absurdly many threads
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  // "0" or "000" is refused, so the processor count is used instead.
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace

RuntimeConfig RuntimeConfig::from_environment() {
  RuntimeConfig config;
  if (auto n = positive_decimal(std::getenv(kWorkerThreadsVariable))) {
    config.worker_threads = *n;
  } else {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    config.worker_threads = online > 0 ? static_cast<std::size_t>(online) : 1;
  }
  return config;
}

Runtime::Runtime(RuntimeConfig config)
    : io_(static_cast<int>(config.worker_threads)),
      work_(asio::make_work_guard(io_)),
      blocking_work_(asio::make_work_guard(blocking_io_)) {
  try {
    // A configured count of zero still starts one thread.
    start_threads(io_, config.worker_threads == 0 ? 1 : config.worker_threads, workers_);
    start_threads(blocking_io_, config.blocking_threads == 0 ? 1 : config.blocking_threads,
                  blocking_threads_);
  } catch (...) {
    // No destructor runs for a half-built object: the threads that did start
    // must be stopped and joined here, or they would outlive it.
    shutdown();
    throw;
  }
}

void Runtime::start_threads(asio::io_context& context, std::size_t count, std::vector<std::thread>& threads) {
  threads.reserve(count);  // emplace_back below then never reallocates
  for (std::size_t i = 0; i < count; ++i) {
    // Each thread runs the context until stop; the reference stays valid because shutdown joins
    // every thread before the contexts are destroyed.
    threads.emplace_back([&context] { context.run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  // Guards against a second pass after an explicit call, since the destructor calls shutdown
  // again.
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_work_.reset();
  blocking_io_.stop();
  for (auto& t : blocking_threads_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace sarvel
