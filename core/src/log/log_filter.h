// The log filter: which events, by level and target, are written.
//
// A filter is a list of directives, each a level name ("trace", "debug",
// "info", "warn", "error", "off", in any case, or 0-5 with 0 for off), a
// target ("sarvel_desktop": every level) or target=level. A target directive
// covers its target and the targets below it in the module path:
// "sarvel_desktop" covers "sarvel_desktop::install" but not
// "sarvel_desktopx". For an event the most specific matching directive
// decides (the longest target; a bare level is the least specific; between
// equal targets the later one); with no matching directive nothing is
// enabled. A filter is an immutable value, safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace sarvel {

class LogFilter {
 public:
  // The filter "warn": warnings and errors from every target.
  static LogFilter warn();

  // Splits `value` at ",", drops empty pieces and parses the rest. Nothing
  // when any piece is not a directive. A value without pieces ("" or ",,")
  // gives a filter that enables nothing.
  static std::optional<LogFilter> parse(std::string_view value);

  // The filter for the variable's value: "warn" when it is unset (null), not
  // valid UTF-8 or does not parse.
  static LogFilter from_value(const char* value);

  bool enabled(LogLevel level, std::string_view target) const;

  // The most verbose level that any directive enables; nothing when the
  // filter enables no level at all.
  std::optional<LogLevel> max_level() const;

 private:
  struct Directive {
    std::string target;              // empty: every target
    std::optional<LogLevel> level;   // the least severe level enabled; none: off
  };

  // Most specific first.
  std::vector<Directive> directives_;
};

}  // namespace sarvel
