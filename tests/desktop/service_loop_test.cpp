// The transport and the service loop in process, over pipes, with a fake
// request handler whose answers take as long as the request asks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mcp/handshake.h"
#include "mcp/service_loop.h"
#include "mcp/stdio_transport.h"
#include "support/async.h"

namespace sarvel::mcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::test_runtime;

// "sleep" {"ms": N} answers {"slept": N} after N ms; "fail" answers an
// error; "throw" throws.
class FakeHandler final : public RequestHandler {
 public:
  // Counts every call before branching, so "fail" and "throw" show up in calls but never in
  // finished; only a sleep that reaches the end of its timer bumps finished.
  asio::awaitable<Result<ordered_json, ErrorData>> handle_request(std::string method, json params) override {
    ++calls;
    if (method == "fail") co_return ErrorData{-32601, "fail", std::nullopt};
    if (method == "throw") throw std::runtime_error("boom");
    // No params, non-object params or an object without "ms" all give a zero-length timer, which
    // still suspends once before answering.
    const int ms = params.is_object() ? params.value("ms", 0) : 0;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await timer.async_wait(asio::use_awaitable);
    ++finished;
    ordered_json result;
    result["slept"] = ms;
    co_return result;
  }
  bool negotiates_by_meta(const json&) const override { return false; }
  void mark_meta_negotiated() override {}
  void set_peer_info(json) override {}

  // Atomic because the test thread reads these while the loop's executor updates them.
  std::atomic<int> calls{0};
  std::atomic<int> finished{0};
};

// Collects the lines written to a pipe on a thread of its own.
class LineCollector {
 public:
  // The thread starts reading at once; this works only because thread_ is the last member, so the
  // mutex, vectors and flags are built before run touches them.
  explicit LineCollector(int fd) : thread_([this, fd] { run(fd); }) {}
  // Blocks until run sees end of file, so the pipe's writing end must already be closed, as
  // Pipes::close_output does.
  ~LineCollector() { thread_.join(); }

  // Hands out each complete line once, in order; returns nullopt on timeout, or once the pipe is
  // closed and every line has been taken.
  std::optional<std::string> next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return taken_ < lines_.size() || closed_; });
    if (taken_ < lines_.size()) return lines_[taken_++];
    return std::nullopt;
  }
  // Every line once the writer has closed the pipe.
  std::vector<std::string> all() {
    // Waits without a timeout, so it returns only after the writing end is closed; lines already
    // handed out by next are included, since lines_ keeps them all.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_; });
    return lines_;
  }
  // The bytes after the last newline, which never become a line if the writer stops without one.
  std::string tail() {
    std::lock_guard lock(mutex_);
    return partial_;
  }

 private:
  void run(int fd) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      // read runs outside the lock so next and all are not held up while it waits; 0 (end of file)
      // and -1 (error) both end the loop.
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        closed_ = true;
        changed_.notify_all();
        break;
      }
      // Chunks can split a line anywhere: "ab\ncd" yields "ab" and keeps "cd", and a later "e\n"
      // completes "cde".
      partial_.append(buffer.data(), static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
      changed_.notify_all();
    }
    ::close(fd);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  // Index of the next line next will hand out.
  std::size_t taken_ = 0;
  std::string partial_;
  bool closed_ = false;
  std::thread thread_;
};

// Loops because a pipe write may take only part of a large buffer; on failure ASSERT_GT returns
// from this void function, ending the loop.
void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

// A transport over two pipes: the test writes the input and reads the output.
struct Pipes {
  Pipes() {
    // Ignoring SIGPIPE turns a write to a pipe with no reader into an EPIPE error instead of
    // killing the test process; the closed-pipe tests below depend on it.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // The transport reads in[0] and writes out[1]; the test holds the other two ends.
    transport = std::make_shared<StdioTransport>(test_runtime().blocking_executor(), in[0], out[1]);
  }
  ~Pipes() {
    close_input();
    close_output();
    ::close(in[0]);
  }
  void write(const std::string& data) { write_all(in[1], data); }
  void close_input() {
    // Resetting to -1 makes a second call, such as the destructor's, a no-op; closing this end is
    // what lets the transport see end of input.
    if (in[1] >= 0) ::close(in[1]);
    in[1] = -1;
  }
  // Closes the transport's end of the output, so that the collector ends.
  void close_output() {
    // Same idempotence as close_input; out[0] is not closed here.
    if (out[1] >= 0) ::close(out[1]);
    out[1] = -1;
  }

  int in[2];
  int out[2];
  std::shared_ptr<StdioTransport> transport;
};

// Runs a coroutine to completion and collects lines until a read fails or yields no line.
std::vector<std::string> read_all_lines(StdioTransport& transport) {
  return testing::run_async([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> lines;
    for (;;) {
      auto line = co_await transport.read_line();
      if (!line || !*line) break;
      lines.push_back(std::move(**line));
    }
    co_return lines;
  });
}

TEST(StdioTransport, FramesLines) {
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> want;
  } cases[] = {
      {"LF and CRLF", "a\nb\r\n", {"a", "b"}},
      {"only one CR removed", "a\r\r\n", {"a\r"}},
      {"CR inside a line stays", "a\rb\n", {"a\rb"}},
      {"blank lines skipped", "\n\n\r\na\n\n", {"a"}},
      {"BOM at the start of a line removed", "\xEF\xBB\xBF" "a\n\xEF\xBB\xBF" "b\n", {"a", "b"}},
      {"BOM alone is an empty line", "\xEF\xBB\xBF\r\nx\n", {"x"}},
      {"BOM inside a line stays", "a\xEF\xBB\xBF\n", {"a\xEF\xBB\xBF"}},
      {"last line without LF", "a\nb", {"a", "b"}},
      {"nothing", "", {}},
  };
  // Each case gets fresh pipes; the input is small enough to sit in the pipe buffer, so it is all
  // written and the write end closed before the transport reads anything.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipes pipes;
    pipes.write(c.input);
    pipes.close_input();
    EXPECT_EQ(read_all_lines(*pipes.transport), c.want);
  }
}

TEST(StdioTransport, LongLinesAcrossManyReads) {
  Pipes pipes;
  // 5 MiB plus 3 bytes is far larger than a pipe buffer, so the writer needs its own thread or its
  // write would block with nobody reading.
  const std::string big(5 * 1024 * 1024 + 3, 'x');
  std::thread writer([&] {
    pipes.write("first\n" + big + "\r\nlast\n");
    pipes.close_input();
  });
  auto lines = read_all_lines(*pipes.transport);
  writer.join();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "first");
  // Checking the size first gives a readable failure before the full comparison.
  EXPECT_EQ(lines[1].size(), big.size());
  EXPECT_EQ(lines[1], big);
  EXPECT_EQ(lines[2], "last");
}

TEST(StdioTransport, ReadsDevNull) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Only reading is exercised, so no output descriptor is given; /dev/null reads as end of file at
  // once.
  StdioTransport transport(test_runtime().blocking_executor(), fd, -1);
  EXPECT_TRUE(read_all_lines(transport).empty());
  ::close(fd);
}

TEST(StdioTransport, WriteToClosedPipeIsAnError) {
  Pipes pipes;
  ::close(pipes.out[0]);
  // With the read end closed and SIGPIPE ignored, the write fails with EPIPE, 32 on Linux, which
  // the message reports.
  auto sent = testing::run_async([&] { return pipes.transport->send("{}"); });
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message(), "Transport [stdio] error: Broken pipe (os error 32)");
}

TEST(StdioTransportConcurrency, MessagesFromManyTasksNeverMix) {
  Pipes pipes;
  // The collector drains the output while sends run; without it the pipe would fill and the sends
  // would block.
  LineCollector collector(pipes.out[0]);
  constexpr int kMessages = 64;
  testing::run_async([&]() -> asio::awaitable<void> {
    std::vector<std::future<Result<void>>> sends;
    for (int i = 0; i < kMessages; ++i) {
      // Larger than a pipe buffer, so that writes are partial.
      std::string message = std::to_string(i) + ":" + std::string(100000 + i, static_cast<char>('a' + i % 26));
      // All 64 sends start before any is awaited, so they overlap and each may go out in several
      // partial writes; the checks below need every line to come out whole.
      sends.push_back(asio::co_spawn(test_runtime().executor(), pipes.transport->send(std::move(message)),
                                     asio::use_future));
    }
    for (auto& s : sends) EXPECT_TRUE(s.get().ok());
    co_return;
  });
  // Closing the transport's write end gives the collector end of file, which all waits for.
  pipes.close_output();
  auto lines = collector.all();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kMessages));
  std::vector<bool> seen(kMessages);
  for (const auto& line : lines) {
    // Each line carries its index before the colon; index 27, for example, must be followed by
    // 100027 copies of 'b'.
    const int i = std::stoi(line.substr(0, line.find(':')));
    const std::string body = line.substr(line.find(':') + 1);
    EXPECT_EQ(body, std::string(100000 + i, static_cast<char>('a' + i % 26))) << "message " << i;
    seen[i] = true;
  }
  // Counting distinct indices catches a lost or doubled message, since 64 lines with a duplicate
  // leave an index unseen.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kMessages);
}

// Runs the service loop over pipes until the test closes the input.
class ServiceLoopTest : public ::testing::Test {
 protected:
  // Runs before any member is destroyed, so the collector reaches end of file and its thread can
  // be joined when collector_, declared after pipes_, is destroyed first.
  ~ServiceLoopTest() override { pipes_.close_output(); }

  // Starts the loop; `collect` false leaves the output's reading end to the test.
  void start(std::chrono::milliseconds drain = 2000ms, bool collect = true) {
    // Built before the loop starts so no output is missed; with collect false collector_ stays
    // null, so next_response and remaining_lines must not be used.
    if (collect) collector_ = std::make_unique<LineCollector>(pipes_.out[0]);
    // done_ becomes ready when the loop returns, and holds its exception if it throws.
    done_ = asio::co_spawn(test_runtime().executor(),
                           run_service_loop(test_runtime().executor(), pipes_.transport, handler_,
                                            ServiceOptions{.drain_timeout = drain}),
                           asio::use_future);
  }
  void send(const std::string& line) { pipes_.write(line + "\n"); }
  std::optional<json> next_response(std::chrono::milliseconds timeout = 5s) {
    auto line = collector_->next(timeout);
    if (!line) return std::nullopt;
    // json::parse throws on a line that is not JSON, which fails the test.
    return json::parse(*line);
  }
  // Closes the input and waits for the loop; returns how long that took.
  std::chrono::milliseconds finish() {
    // Timing starts before the input is closed, so it covers the loop noticing end of input plus
    // any drain.
    const auto started = std::chrono::steady_clock::now();
    pipes_.close_input();
    EXPECT_EQ(done_.wait_for(20s), std::future_status::ready);
    // get rethrows anything the loop threw.
    done_.get();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  }
  // Every line written after the ones already taken, once the loop is over.
  std::vector<std::string> remaining_lines() {
    // Closing out[1] lets the collector reach end of file, so next returns nullopt once the lines
    // run out instead of waiting out its 2 s.
    pipes_.close_output();
    std::vector<std::string> rest;
    while (auto line = collector_->next(2s)) rest.push_back(*line);
    return rest;
  }

  Pipes pipes_;
  std::shared_ptr<FakeHandler> handler_ = std::make_shared<FakeHandler>();
  std::unique_ptr<LineCollector> collector_;
  std::future<void> done_;
};

// The same, for the cases that exercise tasks running at once.
class ServiceLoopConcurrency : public ServiceLoopTest {};

TEST_F(ServiceLoopTest, AnswersBadLinesAndKeepsServing) {
  start();
  const struct {
    const char* line;
    const char* want;  // nullptr: no answer
  } cases[] = {
      {"plain text", nullptr},
      {R"({"jsonrpc":"2.0","method":"notifications/unknown_thing"})", nullptr},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
      {R"({"jsonrpc":"2.0","id":5,"result":{}})", nullptr},
      {R"({"a":1})", R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"sleep"}])",
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"sleep"})",
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"sleep"})",
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":"s","method":"sleep"})", R"({"jsonrpc":"2.0","id":"s","result":{"slept":0}})"},
      {R"({"jsonrpc":"2.0","id":-9,"method":"fail"})",
       R"({"jsonrpc":"2.0","id":-9,"error":{"code":-32601,"message":"fail"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"throw"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"internal error: boom"}})"},
  };
  // Unparseable text, notifications and responses get no answer; a parsed message that is not a
  // valid request gets an error with no id. The exact string match also pins key order, and a
  // thrown exception becomes -32603 with "internal error: " before its message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    send(c.line);
    if (c.want != nullptr) {
      // Uses the default 5 s timeout, so a missing answer shows as a nullopt mismatch.
      EXPECT_EQ(collector_->next(), c.want);
    }
  }
  // Everything that got no answer really got none: the next answer is the ping's.
  send(R"({"jsonrpc":"2.0","id":99,"method":"sleep"})");
  EXPECT_EQ(collector_->next(), R"({"jsonrpc":"2.0","id":99,"result":{"slept":0}})");
  finish();
  // No late answers appear after the loop ends either.
  EXPECT_TRUE(remaining_lines().empty());
}

TEST_F(ServiceLoopTest, DeeplyNestedAndHugeLines) {
  start();
  // An unclosed 100000-deep array, then a balanced one that deep; neither gets an answer and
  // serving continues.
  send(std::string(100000, '['));
  send(std::string(100000, '[') + std::string(100000, ']'));
  // 8 << 20 is 8388608 bytes of padding in a param the handler ignores; the write blocks until the
  // running loop reads it.
  send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"sleep\",\"params\":{\"pad\":\"" + std::string(8 << 20, 'p') +
       "\"}}");
  // The longer timeout allows for reading and parsing the 8 MiB line.
  EXPECT_EQ(collector_->next(20s), R"({"jsonrpc":"2.0","id":1,"result":{"slept":0}})");
  finish();
  EXPECT_TRUE(remaining_lines().empty());
}

TEST_F(ServiceLoopConcurrency, ResponsesInFinishingOrder) {
  start();
  // Sent first, but its 400 ms sleep ends after the 10 ms one, so answers follow finishing order,
  // not arrival order.
  send(R"({"jsonrpc":"2.0","id":"slow","method":"sleep","params":{"ms":400}})");
  send(R"({"jsonrpc":"2.0","id":"fast","method":"sleep","params":{"ms":10}})");
  EXPECT_EQ(next_response()->at("id"), "fast");
  EXPECT_EQ(next_response()->at("id"), "slow");
  finish();
}

TEST_F(ServiceLoopConcurrency, CancelledRequestIsNeverAnswered) {
  start();
  send(R"({"jsonrpc":"2.0","id":1,"method":"sleep","params":{"ms":200}})");
  send(R"({"jsonrpc":"2.0","id":"1","method":"sleep","params":{"ms":250}})");
  // requestId 1 is a number, matching only the first request and not the string "1".
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"user"}})");
  send(R"({"jsonrpc":"2.0","id":2,"method":"sleep","params":{"ms":400}})");
  // The string id "1" is another request and is answered.
  EXPECT_EQ(next_response()->at("id"), "1");
  // "1" is answered after about 250 ms and 2 after about 400 ms; id 1, due at about 200 ms, never
  // appears.
  EXPECT_EQ(next_response()->at("id"), 2);
  finish();
  EXPECT_TRUE(remaining_lines().empty());
  EXPECT_EQ(handler_->finished, 3);  // the cancelled work still ran to its end
}

TEST_F(ServiceLoopConcurrency, ManyRequestsAllAnswered) {
  start();
  constexpr int kRequests = 500;
  std::string batch;
  for (int i = 0; i < kRequests; ++i) {
    // Sleeps cycle through 50 to 56 ms with i % 7; i = 10 sleeps 53 ms, so answers finish out of
    // sending order.
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"sleep","params":{"ms":)" +
             std::to_string(50 + i % 7) + "}}\n";
  }
  // All 500 lines go in one write, so many requests can arrive in the same read.
  pipes_.write(batch);
  std::vector<bool> seen(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    auto response = next_response();
    ASSERT_TRUE(response.has_value());
    // Ids are marked by value, not position, since finishing order differs from sending order.
    seen[response->at("id").get<int>()] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kRequests);
  finish();
}

TEST_F(ServiceLoopConcurrency, DrainWaitsForRunningRequests) {
  start(2000ms);
  send(R"({"jsonrpc":"2.0","id":1,"method":"sleep","params":{"ms":300}})");
  std::this_thread::sleep_for(50ms);  // let the request start
  // The 300 ms request is still in flight, so the loop waits for it; finish should take about 250
  // ms, well inside the 2 s drain limit.
  const auto took = finish();
  EXPECT_LT(took, 1500ms);
  auto rest = remaining_lines();
  ASSERT_EQ(rest.size(), 1u);
  // The answer is written after the input closed, so it shows up among the remaining lines.
  EXPECT_EQ(rest[0], R"({"jsonrpc":"2.0","id":1,"result":{"slept":300}})");
}

TEST_F(ServiceLoopConcurrency, DrainGivesUpAtTheDeadline) {
  // A 300 ms drain against a 1500 ms request: finish should return near the deadline, bounded here
  // by 250 ms and 1200 ms.
  start(300ms);
  send(R"({"jsonrpc":"2.0","id":1,"method":"sleep","params":{"ms":1500}})");
  std::this_thread::sleep_for(50ms);
  const auto took = finish();
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 1200ms);
  // The abandoned request finishes later and still writes nothing.
  std::this_thread::sleep_for(1500ms);
  // By now over 1500 ms have passed since the request started, and there is still no line for it.
  EXPECT_TRUE(remaining_lines().empty());
}

TEST_F(ServiceLoopConcurrency, WriteFailureKeepsServing) {
  // collect false leaves out[0] to the test, which closes it so every write of an answer fails.
  start(2000ms, /*collect=*/false);
  ::close(pipes_.out[0]);  // the peer stops reading
  send(R"({"jsonrpc":"2.0","id":1,"method":"sleep"})");
  send(R"({"jsonrpc":"2.0","id":2,"method":"sleep","params":{"ms":20}})");
  std::this_thread::sleep_for(200ms);
  finish();
  // Both requests reached the handler and finish still returned, so failing writes did not stop
  // the loop.
  EXPECT_EQ(handler_->calls, 2);
}

}  // namespace
}  // namespace sarvel::mcp
