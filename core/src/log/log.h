// Process-wide logging to standard error.
//
// Before `install_logger` runs nothing is logged. After it, each event that
// the filter (from SARVEL_LOG) enables becomes one `log_line`, written with a
// single write(2) under a lock, so lines from different threads never mix.
// Every function here is safe to call from any thread.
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
  std::string value;  // written as given: quote it yourself when it needs quotes
};

// A span that an event lies in: shown before the target as "name{fields}:"
// when the filter enables the span's own level and target.
struct LogSpan {
  std::string name;
  std::vector<LogField> fields;
  LogLevel level = LogLevel::Info;
  std::string target;
};

// Installs the logger with the filter read from SARVEL_LOG ("warn" when it is
// unset, not UTF-8 or holds a directive that does not parse). Only the first
// call has an effect.
void install_logger();

// Whether an event of `level` under `target` would be written. False before
// `install_logger`.
bool log_enabled(LogLevel level, std::string_view target);

void log_event(LogLevel level, std::string_view target, std::string_view message,
               const std::vector<LogField>& fields = {});

// As `log_event`, for an event inside `spans` (outermost first).
void log_event_in(const std::vector<LogSpan>& spans, LogLevel level, std::string_view target,
                  std::string_view message, const std::vector<LogField>& fields = {});

// `log_error(target, message, fields)` and its siblings: `log_event` at one
// level.
template <LogLevel Level>
struct LevelLogger {
  void operator()(std::string_view target, std::string_view message,
                  const std::vector<LogField>& fields = {}) const {
    log_event(Level, target, message, fields);
  }
};

inline constexpr LevelLogger<LogLevel::Error> log_error{};
inline constexpr LevelLogger<LogLevel::Warn> log_warn{};
inline constexpr LevelLogger<LogLevel::Info> log_info{};
inline constexpr LevelLogger<LogLevel::Debug> log_debug{};
inline constexpr LevelLogger<LogLevel::Trace> log_trace{};

}  // namespace sarvel
