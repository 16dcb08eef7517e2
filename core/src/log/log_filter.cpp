/*
 * Parses a comma-separated log filter into directives, each a target and the least severe level it
 * enables, and decides whether an event passes. parse builds the list and sorts it so that longer
 * targets are tested first; enabled lets the first directive whose target covers the event decide.
 * from_value falls back to a warn-only filter for a null value, invalid UTF-8 or text that fails
 * to parse. max_level reports the least severe level that any directive enables.
 */
#include "log/log_filter.h"

#include <algorithm>

#include "text/ascii.h"
#include "text/utf8.h"

namespace sarvel {

namespace {

// A level filter word: its least severe enabled level, or none for "off".
// The outer optional is empty when `text` is no level word.
std::optional<std::optional<LogLevel>> parse_level(std::string_view text) {
  // Each level matches by name, ignoring case, or by its digit; "off" maps to no level.
  static constexpr struct {
    std::string_view name;
    std::string_view number;
    std::optional<LogLevel> level;
  } kLevels[] = {
      {"off", "0", std::nullopt},           {"error", "1", LogLevel::Error},
      {"warn", "2", LogLevel::Warn},        {"info", "3", LogLevel::Info},
      {"debug", "4", LogLevel::Debug},      {"trace", "5", LogLevel::Trace},
  };
  for (const auto& row : kLevels) {
    if (ascii::equals_ignore_case(text, row.name) || text == row.number) return row.level;
  }
  return std::nullopt;
}

bool is_target(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return ascii::is_alnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

// An empty directive target covers every target; otherwise whole path segments must match: "net"
// covers "net" and "net::tcp" but not "network".
bool covers(std::string_view directive_target, std::string_view target) {
  if (directive_target.empty()) return true;
  if (!target.starts_with(directive_target)) return false;
  const std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

LogFilter LogFilter::warn() {
  LogFilter filter;
  filter.directives_.push_back({"", LogLevel::Warn});
  return filter;
}

std::optional<LogFilter> LogFilter::parse(std::string_view value) {
  LogFilter filter;
  std::size_t start = 0;
  // Using <= lets the piece after a final comma be read; an empty value gives a filter with no
  // directives, which enables nothing.
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = value.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;

    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      // Level words are tested before targets, so "info" is always a level; a bare target such as
      // "net" enables every level beneath it.
      if (auto level = parse_level(piece)) {
        filter.directives_.push_back({"", *level});
      } else if (is_target(piece)) {
        filter.directives_.push_back({std::string(piece), LogLevel::Trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    const std::string_view target = piece.substr(0, eq);
    auto level = parse_level(piece.substr(eq + 1));
    // "net=" and "=info" both fail: one side of '=' is empty.
    if (!is_target(target) || !level) return std::nullopt;
    filter.directives_.push_back({std::string(target), *level});
  }
  // Longest target first; stable, and reversed beforehand so that of two
  // directives with the same target the later one comes first.
  std::reverse(filter.directives_.begin(), filter.directives_.end());
  // "info,net=debug,net=warn" ends up ordered net=warn, net=debug, info, so net events use warn.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

LogFilter LogFilter::from_value(const char* value) {
  if (value == nullptr || !utf8::is_valid(value)) return warn();
  if (auto filter = parse(value)) return std::move(*filter);
  return warn();
}

bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  for (const auto& directive : directives_) {
    if (covers(directive.target, target)) {
      // The first covering directive decides even when it says off; no broader directive is
      // consulted after it.
      return directive.level.has_value() && level >= *directive.level;
    }
  }
  return false;
}

std::optional<LogLevel> LogFilter::max_level() const {
  std::optional<LogLevel> most;
  for (const auto& directive : directives_) {
    // Off directives are skipped; with none left the result is empty.
    if (directive.level && (!most || *directive.level < *most)) most = directive.level;
  }
  return most;
}

}  // namespace sarvel
