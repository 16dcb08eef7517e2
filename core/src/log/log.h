// Process-wide logging to standard error.
//
// Before `install_logger` runs nothing is logged. After it, each enabled
// event becomes one line, written with a single write(2) under a lock, so
// lines from different threads never mix. Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sarvel {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

// Environment variable holding the log filter (e.g. "warn",
// "sarvel_desktop=debug,info").
inline constexpr const char* kLogFilterVariable = "SARVEL_LOG";

struct LogField {
  std::string name;
  std::string value;
};

// Installs the logger with the filter read from SARVEL_LOG. Call once, early.
void install_logger();

bool log_enabled(LogLevel level, std::string_view target);

void log_event(LogLevel level, std::string_view target, std::string_view message,
               const std::vector<LogField>& fields = {});

inline void log_warn(std::string_view target, std::string_view message,
                     const std::vector<LogField>& fields = {}) {
  log_event(LogLevel::Warn, target, message, fields);
}

}  // namespace sarvel
