/*
 * Tests three parts of the logging code. LogFilter turns a directive string into per-target level
 * decisions, log_line formats one record as a text line, and the installed logger writes from many
 * threads at once. Filter cases are tables of probes checked against enabled(). Formatter cases
 * are compared with exact strings built from one fixed instant. The concurrency test points stderr
 * at a temporary file, then reads the file back and checks that every line arrived whole.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log/log.h"
#include "log/log_filter.h"
#include "log/log_line.h"

namespace sarvel {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2025-01-31T09:05:07Z
constexpr long long kSampleSeconds = 1738314307;

// Adds the microseconds to the fixed sample second, so expected timestamps differ only in their
// six-digit fraction.
system_clock::time_point sample_time(long long micros) {
  return system_clock::time_point(seconds(kSampleSeconds)) + microseconds(micros);
}

// What a filter lets through, probed at a few targets and levels.
struct Probe {
  LogLevel level;
  const char* target;
  // The answer that enabled() must give for this level at this target.
  bool enabled;
};

TEST(LogFilter, DirectivesDecideByMostSpecificTarget) {
  // Taken together, the cases fix these rules. Level words ignore case. "0" means off and "3"
  // means info. A directive "target=level" covers the target and its "::" descendants. Matching
  // stops at whole path segments, so sarvel_desktopx is not under sarvel_desktop. The most
  // specific matching target decides.
  const struct {
    const char* value;
    std::vector<Probe> probes;
  } cases[] = {
      {"warn",
       {{LogLevel::Warn, "sarvel_desktop", true},
        {LogLevel::Error, "anything", true},
        {LogLevel::Info, "sarvel_desktop", false}}},
      {"INFO", {{LogLevel::Info, "x", true}, {LogLevel::Debug, "x", false}}},
      {"off", {{LogLevel::Error, "x", false}}},
      {"3", {{LogLevel::Info, "x", true}, {LogLevel::Debug, "x", false}}},
      {"0", {{LogLevel::Error, "x", false}}},
      // A bare target enables every level of it and below it in the path.
      {"sarvel_desktop",
       {{LogLevel::Trace, "sarvel_desktop", true},
        {LogLevel::Trace, "sarvel_desktop::install", true},
        {LogLevel::Error, "sarvel_desktopx", false},
        {LogLevel::Error, "other", false}}},
      {"sarvel_desktop=debug",
       {{LogLevel::Debug, "sarvel_desktop::mcp", true},
        {LogLevel::Trace, "sarvel_desktop::mcp", false},
        {LogLevel::Error, "sarvel_core", false}}},
      // The longer target wins, whatever the order of the directives.
      {"sarvel_desktop::install=off,sarvel_desktop=trace,error",
       {{LogLevel::Error, "sarvel_desktop::install", false},
        {LogLevel::Error, "sarvel_desktop::installx", true},
        {LogLevel::Trace, "sarvel_desktop", true},
        {LogLevel::Warn, "sarvel_core::tools::research", false},
        {LogLevel::Error, "sarvel_core::tools::research", true}}},
      {"info,sarvel_desktop=off",
       {{LogLevel::Error, "sarvel_desktop", false}, {LogLevel::Info, "sarvel_core", true}}},
      // Between equal targets the later directive counts.
      {"x=error,x=trace", {{LogLevel::Trace, "x", true}}},
      {"trace,off", {{LogLevel::Error, "x", false}}},
      // Empty pieces are dropped; a value without pieces enables nothing.
      {",,warn,", {{LogLevel::Warn, "x", true}, {LogLevel::Info, "x", false}}},
      {"", {{LogLevel::Error, "x", false}, {LogLevel::Error, "sarvel_desktop", false}}},
      {",", {{LogLevel::Error, "x", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Every value in the table must parse. Only then are its probes checked, each with its target
    // added to the failure trace.
    auto filter = LogFilter::parse(c.value);
    ASSERT_TRUE(filter.has_value());
    for (const auto& probe : c.probes) {
      SCOPED_TRACE(probe.target);
      EXPECT_EQ(filter->enabled(probe.level, probe.target), probe.enabled);
    }
  }
}

// A piece that is not a level, a target, or target=level makes parse return nothing, even when
// valid pieces stand beside it. Bad pieces include an empty target ("=info"), an empty level
// ("x="), a second '=' and a space after a comma.
TEST(LogFilter, AnyBadPieceRejectsTheWholeValue) {
  for (const char* value : {"warn,bogus level", "l@ud", "x=loud", "=info", "x=", "a=b=c", "info, x=debug",
                            "x=info,[span]", "sarvel desktop"}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(LogFilter::parse(value).has_value());
  }
}

TEST(LogFilter, ValueFallsBackToWarn) {
  const struct {
    const char* value;  // null: unset
    bool warn_enabled;
    bool info_enabled;
  } cases[] = {
      {nullptr, true, false},
      {"\xff\xfe", true, false},           // not UTF-8
      {"info,not a directive", true, false},
      {"", false, false},                  // enables nothing
      {"info", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    // from_value never fails. An unset, non-UTF-8 or unparsable value gives the warn filter. An
    // empty string parses successfully to a filter that enables nothing, so it gets no fallback.
    const LogFilter filter = LogFilter::from_value(c.value);
    EXPECT_EQ(filter.enabled(LogLevel::Warn, "sarvel_desktop"), c.warn_enabled);
    EXPECT_EQ(filter.enabled(LogLevel::Info, "sarvel_desktop"), c.info_enabled);
  }
}

// max_level is the most verbose level that any directive enables, across all targets:
// "warn,x=debug" gives Debug. A filter that enables nothing gives nullopt.
TEST(LogFilter, MaxLevelIsTheMostVerboseEnabled) {
  EXPECT_EQ(LogFilter::parse("warn,x=debug")->max_level(), LogLevel::Debug);
  EXPECT_EQ(LogFilter::warn().max_level(), LogLevel::Warn);
  EXPECT_EQ(LogFilter::parse("off")->max_level(), std::nullopt);
  EXPECT_EQ(LogFilter::parse("")->max_level(), std::nullopt);
}

// Layout: a UTC timestamp with six fraction digits and Z, then the level padded on the left to
// five characters (so WARN and INFO follow two spaces), then the target, a colon and the message,
// ending with a newline.
TEST(LogLine, WarningLineLayout) {
  EXPECT_EQ(log_line(sample_time(123456), LogLevel::Warn, {}, "sarvel_desktop",
                     "no Sarvel API key configured; search tools will prompt for setup", {}),
            "2025-01-31T09:05:07.123456Z  WARN sarvel_desktop: no Sarvel API key configured; search tools "
            "will prompt for setup\n");
}

// Fields follow the message as space-separated key=value pairs. Spans come before the target,
// outermost first and joined by colons, each with its fields in braces. A span with no fields is
// shown by its name alone.
TEST(LogLine, LevelsTimesFieldsAndSpans) {
  const struct {
    const char* name;
    std::string line;
    const char* want;
  } cases[] = {
      {"error, microseconds padded",
       log_line(sample_time(7), LogLevel::Error, {}, "t", "m", {}),
       "2025-01-31T09:05:07.000007Z ERROR t: m\n"},
      {"info", log_line(sample_time(0), LogLevel::Info, {}, "t", "m", {}),
       "2025-01-31T09:05:07.000000Z  INFO t: m\n"},
      {"debug", log_line(sample_time(0), LogLevel::Debug, {}, "t", "m", {}),
       "2025-01-31T09:05:07.000000Z DEBUG t: m\n"},
      {"trace", log_line(sample_time(0), LogLevel::Trace, {}, "t", "m", {}),
       "2025-01-31T09:05:07.000000Z TRACE t: m\n"},
      {"fields after the message",
       log_line(sample_time(999999), LogLevel::Warn, {}, "sarvel_desktop::mcp",
                "client requested unsupported protocol version; falling back to server default",
                {{"client_requested", "2099-01-01"}, {"server_fallback", "2025-11-25"}}),
       "2025-01-31T09:05:07.999999Z  WARN sarvel_desktop::mcp: client requested unsupported protocol "
       "version; falling back to server default client_requested=2099-01-01 server_fallback=2025-11-25\n"},
      {"spans outermost first",
       log_line(sample_time(0), LogLevel::Warn,
                {{"serve", {}, LogLevel::Info, "x"}, {"request", {{"id", "7"}, {"method", "tools/call"}}, LogLevel::Info, "x"}},
                "t", "Error sending response", {{"error", "e"}}),
       "2025-01-31T09:05:07.000000Z  WARN serve:request{id=7 method=tools/call}: t: Error sending response "
       "error=e\n"},
      {"epoch", log_line(system_clock::time_point(), LogLevel::Warn, {}, "t", "m", {}),
       "1970-01-01T00:00:00.000000Z  WARN t: m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.line, c.want);
  }
}

// Many threads logging long lines at once into one file: each line must
// arrive whole, as one write.
TEST(LogConcurrency, LinesFromManyThreadsNeverMix) {
  // mkstemp replaces the XXXXXX with a unique name and opens the file. dup2 then puts that
  // descriptor in place of stderr, so everything the logger writes to stderr lands in the file.
  // saved_stderr keeps the real stderr so it can be put back afterwards.
  char path[] = "/tmp/sarvel-log-test-XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  const int saved_stderr = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  ::setenv(kLogFilterVariable, "warn", 1);
  install_logger();

  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread repeats its own letter 6000 times. A line broken across separate writes would
      // show another thread's letter inside the body or leave a short body.
      const std::string body(6000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        log_warn("sarvel_desktop", body, {{"n", std::to_string(i)}});
        log_event(LogLevel::Info, "sarvel_desktop", "filtered out");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ::dup2(saved_stderr, STDERR_FILENO);
  ::close(saved_stderr);
  ::close(file);

  std::ifstream in(path);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    const auto colon = line.find("sarvel_desktop: ");
    ASSERT_NE(colon, std::string::npos) << line.substr(0, 80);
    // 16 is the length of "sarvel_desktop: ", so rest begins at the body.
    const std::string rest = line.substr(colon + 16);
    ASSERT_GE(rest.size(), 6000u);
    // find_first_not_of returning 6000 means the first 6000 characters are all one letter and
    // character 6000 differs, so no other thread's bytes fell inside the body.
    EXPECT_EQ(rest.find_first_not_of(rest[0]), 6000u) << "mixed line";
    EXPECT_EQ(rest.substr(6000, 3), " n=");
  }
  // 8 threads × 200 lines = 1600 lines. Fewer would mean lost or merged lines; more would mean
  // split lines or info events that got through the filter.
  EXPECT_EQ(count, kThreads * kLines);
  ::unlink(path);
}

}  // namespace
}  // namespace sarvel
