// The text of one log line, as the logger writes it to standard error:
//
//   2025-01-31T09:05:07.123456Z  WARN sarvel_desktop: message name=value\n
//
// UTC time with microseconds (or "<unknown time>"), the level in five
// characters, the spans "name{fields}:" outermost first followed by one space
// (only when there are spans), the target, ": ", the message and the fields as
// name=value separated by single spaces. No colour, ever. Pure functions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace sarvel {

// "TRACE", "DEBUG", " INFO", " WARN" or "ERROR".
std::string_view level_text(LogLevel level);

// "YYYY-MM-DDTHH:MM:SS.uuuuuuZ" in UTC, or "<unknown time>" when the time
// cannot be broken down into a calendar date.
std::string format_log_time(std::chrono::system_clock::time_point time);

// The whole line, "\n" included. `spans` are the spans to show (already
// filtered), outermost first.
std::string log_line(std::chrono::system_clock::time_point time, LogLevel level,
                     const std::vector<LogSpan>& spans, std::string_view target,
                     std::string_view message, const std::vector<LogField>& fields);

}  // namespace sarvel
