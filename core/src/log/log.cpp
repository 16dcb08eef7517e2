#include "log/log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

#include "log/log_filter.h"
#include "log/log_line.h"

namespace sarvel {

namespace {

// Installed once and never freed: events may be logged until the process
// ends, from any thread, so the filter must outlive every one of them.
std::atomic<const LogFilter*> g_filter{nullptr};
std::once_flag g_install_once;
std::mutex g_write_mutex;

// Writes the whole line to standard error. A failure (standard error closed
// or gone) loses the line; there is nowhere left to report it.
void write_line(const std::string& line) {
  std::lock_guard lock(g_write_mutex);
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void install_logger() {
  std::call_once(g_install_once, [] {
    g_filter.store(new LogFilter(LogFilter::from_value(std::getenv(kLogFilterVariable))),
                   std::memory_order_release);
  });
}

bool log_enabled(LogLevel level, std::string_view target) {
  const LogFilter* filter = g_filter.load(std::memory_order_acquire);
  return filter != nullptr && filter->enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               const std::vector<LogField>& fields) {
  if (!log_enabled(level, target)) return;
  write_line(log_line(std::chrono::system_clock::now(), level, {}, target, message, fields));
}

void log_event_in(const std::vector<LogSpan>& spans, LogLevel level, std::string_view target,
                  std::string_view message, const std::vector<LogField>& fields) {
  const LogFilter* filter = g_filter.load(std::memory_order_acquire);
  if (filter == nullptr || !filter->enabled(level, target)) return;
  std::vector<LogSpan> shown;
  for (const auto& span : spans) {
    if (filter->enabled(span.level, span.target)) shown.push_back(span);
  }
  write_line(log_line(std::chrono::system_clock::now(), level, shown, target, message, fields));
}

}  // namespace sarvel
