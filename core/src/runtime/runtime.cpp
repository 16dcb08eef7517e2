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
    if (value > 100000) return std::nullopt;  // absurdly many threads
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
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
      blocking_(config.blocking_threads == 0 ? 1 : config.blocking_threads) {
  const std::size_t n = config.worker_threads == 0 ? 1 : config.worker_threads;
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_.stop();
  blocking_.join();
}

}  // namespace sarvel
