/*
 * Builds one log line in a fixed order: the time from format_log_time, the five-character level
 * from level_text, each span as name{fields}:, then target, ": ", message and fields, ending in a
 * newline. append_fields writes both span fields and event fields.
 */
#include "log/log_line.h"

#include <cstdio>
#include <ctime>

namespace sarvel {

namespace {

// Pairs are joined by single spaces with none leading or trailing; the caller adds the braces or
// the space before them.
void append_fields(std::string& out, const std::vector<LogField>& fields) {
  bool first = true;
  for (const auto& field : fields) {
    if (!first) out += ' ';
    first = false;
    out += field.name;
    out += '=';
    out += field.value;
  }
}

}  // namespace

std::string_view level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return " INFO";
    case LogLevel::Warn: return " WARN";
    case LogLevel::Error: return "ERROR";
  }
  // Reached only for a value outside the five enumerators.
  return "ERROR";
}

std::string format_log_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  auto micros = since_epoch - seconds;
  // duration_cast truncates toward zero, so before 1970 the remainder is negative: -1.5 s gives -1
  // s and -500000 µs, borrowed into -2 s and 500000 µs.
  if (micros.count() < 0) {  // before 1970: borrow a second
    seconds -= std::chrono::seconds(1);
    micros += std::chrono::seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  // A year outside 0 to 9999 would not fit the four-digit field.
  if (::gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) {
    return "<unknown time>";
  }
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(micros.count()));
  return buffer;
}

std::string log_line(std::chrono::system_clock::time_point time, LogLevel level,
                     const std::vector<LogSpan>& spans, std::string_view target,
                     std::string_view message, const std::vector<LogField>& fields) {
  std::string out = format_log_time(time);
  out.reserve(out.size() + target.size() + message.size() + 32);
  out += ' ';
  out += level_text(level);
  out += ' ';
  if (!spans.empty()) {
    for (const auto& span : spans) {
      out += span.name;
      if (!span.fields.empty()) {
        out += '{';
        append_fields(out, span.fields);
        out += '}';
      }
      out += ':';
    }
    out += ' ';
  }
  out += target;
  out += ": ";
  out += message;
  if (!fields.empty()) {
    // With an empty message the fields follow ": " directly, with no extra space.
    if (!message.empty()) out += ' ';
    append_fields(out, fields);
  }
  out += '\n';
  return out;
}

}  // namespace sarvel
