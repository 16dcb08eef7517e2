// The built executable as an MCP server: the handshake, the framing, the
// service loop and its end, the log lines, all seen from outside through
// pipes. HOME is a temporary directory and SARVEL_URL a loopback stub; pages
// come from a loopback page server.
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/local_server.h"
#include "support/temp_home.h"

namespace sarvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChildProcess;
using testing::LocalServer;
using testing::TempHome;

// The id is inserted as raw JSON, so a string id must be passed with its quotes.
std::string initialize(const std::string& id = "0", const std::string& version = "2025-06-18") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"initialize","params":{"protocolVersion":")" + version +
         R"(","capabilities":{},"clientInfo":{"name":"serve-test","version":"1"}}})";
}

// As in initialize(), the id goes in verbatim: "1" gives a number and "\"p\"" gives a string.
// params is left out when it is empty.
std::string request(const std::string& id, const std::string& method, const std::string& params = "") {
  std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + '"';
  if (!params.empty()) line += R"(,"params":)" + params;
  return line + "}";
}

// The URL is inserted without JSON escaping, so it must not contain quotes or backslashes.
std::string extract_call(const std::string& id, const std::string& url) {
  return request(id, "tools/call", R"({"name":"extract_webpage_content","arguments":{"url":")" + url + R"("}})");
}

// Both _meta keys together; FailuresBeforeInitialize shows that the protocol-version key alone
// does not open a session.
constexpr const char* kNegotiationMeta =
    R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18","io.modelcontextprotocol/clientCapabilities":{}}})";

// The reply to an invalid request, which carries no id.
constexpr const char* kInvalidRequest = R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"}})";

// Standard output must carry nothing but JSON-RPC messages, one per line.
void expect_only_protocol_lines(const std::string& out) {
  // Parsing with exceptions turned off returns a discarded value for a bad line instead of
  // throwing, so the assertion can report that line.
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line.substr(0, 200));
    auto value = json::parse(line, nullptr, false);
    ASSERT_FALSE(value.is_discarded());
    EXPECT_EQ(value.value("jsonrpc", ""), "2.0");
  }
  // Every message ends with a line feed, including the last one.
  if (!out.empty()) {
    EXPECT_EQ(out.back(), '\n');
  }
}

// A page server: /page answers at once, /slow?ms=N after N milliseconds
// (in small steps, so that stopping the server does not wait for it).
class PageServer {
 public:
  PageServer() {
    server_.http().Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>Fast page</title></head><body><p>Quick words.</p></body></html>",
                      "text/html");
    });
    server_.http().Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
      // Computes the deadline once from the ms query parameter, for example ms=800 gives now plus
      // 800ms.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(req.get_param_value("ms")));
      while (!stopping_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
      res.set_content("<html><head><title>Slow page</title></head><body><p>Slow words.</p></body></html>",
                      "text/html");
    });
    // SARVEL_URL points at this server, so every search request gets an empty JSON array.
    server_.http().Post("/api/search", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("[]", "application/json");
    });
    server_.start();
  }
  // The destructor body runs before server_ is destroyed, so slow handlers see stopping_ and
  // return within about 5ms while the server stops.
  ~PageServer() { stopping_ = true; }

  std::string url(const std::string& path) const { return server_.url(path); }

 private:
  // Declared before server_, so it is destroyed after server_ and remains valid while handlers are
  // still running.
  std::atomic<bool> stopping_{false};
  LocalServer server_;
};

// One server process with a fresh HOME, the stub as its service endpoint and
// the install marker in place (no auto-install noise).
class Serve {
 public:
  // Writes the install marker so that the server does not install anything itself. It removes the
  // key, the log filter and the drain setting from the child's environment; the entries in extra
  // are appended after these defaults.
  explicit Serve(const PageServer& pages, ChildProcess::Env extra = {},
                 std::vector<std::string> argv = {SARVEL_BINARY},
                 ChildProcess::Stdin stdin_mode = ChildProcess::Stdin::Pipe) {
    std::filesystem::create_directories(home_.path() / ".sarvel");
    // The marker holds the same version that the binary reports in serverInfo.
    std::ofstream(home_.path() / ".sarvel" / ".installed") << "1.1.1";
    ChildProcess::Env env = {{"HOME", home_.path().string()},
                             {"SARVEL_URL", pages.url("")},
                             {"SARVEL_API_KEY", std::nullopt},
                             {"SARVEL_LOG", std::nullopt},
                             {"SARVEL_SERVE_DRAIN_MS", std::nullopt}};
    for (auto& e : extra) env.push_back(std::move(e));
    // The process starts here, after home_ and the marker exist. child_ is an optional so that
    // this can wait until then.
    child_.emplace(std::move(argv), std::move(env), stdin_mode);
  }

  ChildProcess& child() { return *child_; }
  // A failed write ends only this helper, not the calling test.
  void send(const std::string& line) { ASSERT_TRUE(child_->write_stdin(line + "\n")); }
  // Returns nullopt when no line arrives within the timeout; json::parse throws on a line that is
  // not JSON.
  std::optional<json> response(std::chrono::milliseconds timeout = 10s) {
    auto line = child_->read_line(timeout);
    if (!line) return std::nullopt;
    return json::parse(*line);
  }
  // Closes standard input and waits for the exit.
  testing::ExitInfo finish(std::chrono::milliseconds timeout = 20s) {
    // Closing stdin gives the server the end of input that ends its loop; the output check runs
    // once the process has exited.
    child_->close_stdin();
    auto exit = child_->wait(timeout);
    expect_only_protocol_lines(child_->stdout_text());
    return exit;
  }

 private:
  // Declared before child_, so the process object is destroyed before the temporary home is
  // removed.
  TempHome home_;
  std::optional<ChildProcess> child_;
};

// Before the handshake only ping gets an answer; anything else, or the end of input, makes the
// process exit with status 1. Each error is matched as a substring of stderr.
TEST(ServeHandshake, FailuresBeforeInitialize) {
  PageServer pages;
  const struct {
    const char* name;
    std::vector<std::string> lines;
    const char* error;  // start of the exit report
  } cases[] = {
      {"input closed at once", {}, "Error: connection closed: initialize request\n"},
      {"initialized notification first",
       {R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
       "Error: expect initialized request, but received: Some(Notification { method: "
       "\"notifications/initialized\""},
      {"request without _meta", {request("1", "tools/list")},
       "Error: expect initialized request, but received: Some(Request { id: 1, method: \"tools/list\""},
      {"request with one _meta key",
       {request("1", "tools/list", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}})")},
       "Error: expect initialized request, but received: Some(Request"},
      {"a response", {R"({"jsonrpc":"2.0","id":1,"result":{}})"},
       "Error: expect initialized request, but received: Some(Response"},
      {"ping, then end of input", {request("1", "ping")}, "Error: connection closed: initialize request\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve serve(pages);
    for (const auto& line : c.lines) serve.send(line);
    auto exit = serve.finish();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 1);
    const std::string err = serve.child().stderr_text();
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    // Only the ping gets an answer.
    const std::string out = serve.child().stdout_text();
    // Only the case whose single line is a ping expects that ping's reply on stdout.
    if (c.lines.size() == 1 && c.lines[0].find("\"ping\"") != std::string::npos) {
      EXPECT_EQ(out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

// /dev/null gives end of input at once, which fails like closing stdin before initialize.
TEST(ServeHandshake, StandardInputFromDevNull) {
  PageServer pages;
  Serve serve(pages, {}, {SARVEL_BINARY}, ChildProcess::Stdin::DevNull);
  auto exit = serve.child().wait(10s);
  EXPECT_EQ(exit.status, 1);
  EXPECT_NE(serve.child().stderr_text().find("Error: connection closed: initialize request"), std::string::npos);
  EXPECT_EQ(serve.child().stdout_text(), "");
}

// A ping is answered before initialize. A tool call is served after the initialize reply but
// before notifications/initialized.
TEST(ServeHandshake, PingThenInitializeThenServing) {
  PageServer pages;
  Serve serve(pages);
  serve.send(request("\"p\"", "ping"));
  EXPECT_EQ(serve.child().read_line(), R"({"jsonrpc":"2.0","id":"p","result":{}})");
  serve.send(initialize("0", "2025-06-18"));
  EXPECT_EQ(serve.child().read_line(),
            R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
            R"("serverInfo":{"name":"sarvel-mcp","version":"1.1.1"}}})");
  // Served before notifications/initialized.
  serve.send(extract_call("1", pages.url("/page")));
  auto answer = serve.response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->at("id"), 1);
  EXPECT_NE(answer->at("result").at("content").at(0).at("text").get<std::string>().find("Fast page"),
            std::string::npos);
  serve.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  serve.send(request("2", "tools/list"));
  answer = serve.response();
  ASSERT_TRUE(answer.has_value());
  // tools/list reports four tools.
  EXPECT_EQ(answer->at("result").at("tools").size(), 4u);
  auto exit = serve.finish();
  EXPECT_EQ(exit.status, 0);
}

// An unsupported client version is answered with the server's default version. That default also
// governs later requests, so ping still works.
TEST(ServeHandshake, UnknownVersionIsSettledForLaterRequests) {
  PageServer pages;
  Serve serve(pages);
  serve.send(initialize("0", "2099-01-01"));
  auto answer = serve.response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->at("result").at("protocolVersion"), "2025-11-25");
  // 2099-01-01 would make ping an unknown method; the settled version does not.
  serve.send(request("1", "ping"));
  EXPECT_EQ(serve.child().read_line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(serve.finish().status, 0);
  const std::string err = serve.child().stderr_text();
  const std::string warning =
      "client requested unsupported protocol version; falling back to server default client_requested=2099-01-01 "
      "server_fallback=2025-11-25";
  const auto first = err.find(warning);
  ASSERT_NE(first, std::string::npos) << err;
  // The second search starts after the first match and requires the warning to appear at least
  // twice.
  EXPECT_NE(err.find(warning, first + 1), std::string::npos) << "logged twice";
}

// initialize without clientInfo gets an error reply named after the method, and the process then
// exits with status 1.
TEST(ServeHandshake, InitializeAnsweredWithAnError) {
  PageServer pages;
  Serve serve(pages);
  serve.send(request("0", "initialize", R"({"protocolVersion":"2025-06-18","capabilities":{}})"));
  EXPECT_EQ(serve.child().read_line(), R"({"jsonrpc":"2.0","id":0,"error":{"code":-32601,"message":"initialize"}})");
  auto exit = serve.finish();
  EXPECT_EQ(exit.status, 1);
  EXPECT_NE(serve.child().stderr_text().find("Error: initialize failed: -32601: initialize\n"), std::string::npos)
      << serve.child().stderr_text();
}

// A request that carries both _meta keys opens the session without initialize. After that, a
// request without them gets -32602, and ping with them gets a method error.
TEST(ServeHandshake, OpenedByMetaNegotiation) {
  PageServer pages;
  Serve serve(pages);
  serve.send(request("1", "tools/list", kNegotiationMeta));
  auto answer = serve.response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->at("result").at("tools").size(), 4u);
  // From now on every request is checked for both keys.
  serve.send(request("2", "tools/list"));
  answer = serve.response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->at("error").at("code"), -32602);
  serve.send(request("3", "ping", kNegotiationMeta));
  EXPECT_EQ(serve.child().read_line(), R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"ping"}})");
  EXPECT_EQ(serve.finish().status, 0);
}

// The peer closes its end of standard output: during the handshake the write
// fails the start; while serving it is logged and serving goes on.
TEST(ServeHandshake, OutputClosedByThePeer) {
  PageServer pages;
  {
    // $0 takes SARVEL_BINARY. true exits without reading, so the binary's stdout has no reader;
    // pipefail makes bash exit with the binary's status rather than true's.
    Serve serve(pages, {}, {"/bin/bash", "-c", "set -o pipefail; \"$0\" | true", SARVEL_BINARY});
    std::this_thread::sleep_for(300ms);  // `true` has ended by now
    serve.send(initialize());
    auto exit = serve.finish();
    EXPECT_EQ(exit.status, 1);
    EXPECT_NE(serve.child().stderr_text().find("Error: Send message error Transport [stdio] error: Broken pipe "
                                               "(os error 32), when sending initialize response"),
              std::string::npos)
        << serve.child().stderr_text();
  }
  {
    // head reads only the initialize reply and exits, so the replies to the ping and to tools/list
    // both fail to send, which gives the two warnings counted below.
    Serve serve(pages, {}, {"/bin/bash", "-c", "set -o pipefail; \"$0\" | head -n 1", SARVEL_BINARY});
    serve.send(initialize());
    ASSERT_TRUE(serve.response().has_value());
    std::this_thread::sleep_for(300ms);  // `head` has ended by now
    serve.send(request("1", "ping"));
    serve.send(request("2", "tools/list"));
    std::this_thread::sleep_for(300ms);
    auto exit = serve.finish();
    EXPECT_EQ(exit.status, 0);
    const std::string err = serve.child().stderr_text();
    std::size_t warnings = 0;
    // Counts every occurrence, moving one character past each match.
    for (auto at = err.find(" WARN sarvel_desktop::mcp: Error sending response error="); at != std::string::npos;
         at = err.find(" WARN sarvel_desktop::mcp: Error sending response error=", at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, 2u) << err;
  }
}

// Blank lines, CRLF endings and a UTF-8 byte order mark before a message are all skipped.
TEST(ServeFraming, LineEndingsMarksAndLongLines) {
  PageServer pages;
  Serve serve(pages);
  ASSERT_TRUE(serve.child().write_stdin("\n\r\n\xEF\xBB\xBF" + initialize() + "\r\n\n"));
  ASSERT_TRUE(serve.response().has_value());
  ASSERT_TRUE(serve.child().write_stdin(request("1", "ping") + "\r\n\xEF\xBB\xBF" + request("2", "ping") + "\n"));
  EXPECT_EQ(serve.child().read_line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(serve.child().read_line(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  // A 5 MB line; the unknown member of ping's params is not read.
  serve.send(request("3", "ping", R"({"pad":")" + std::string(5 << 20, 'x') + "\"}"));
  // A longer timeout, because the 5 MB line takes time to pass through the pipe and the parser.
  EXPECT_EQ(serve.child().read_line(20s), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  // The last line may end without a line feed.
  ASSERT_TRUE(serve.child().write_stdin(request("4", "ping")));
  EXPECT_EQ(serve.finish().status, 0);
  EXPECT_NE(serve.child().stdout_text().find(R"({"jsonrpc":"2.0","id":4,"result":{}})"), std::string::npos);
}

// Some bad lines are skipped without any reply, and others get kInvalidRequest. Ids are accepted
// only as strings or integers. 9007199254740993 is 2^53 + 1, which a double cannot hold exactly,
// so echoing it unchanged shows the id is not read as a double.
TEST(ServeFraming, BadInputAfterTheHandshake) {
  PageServer pages;
  Serve serve(pages);
  serve.send(initialize());
  ASSERT_TRUE(serve.response().has_value());
  const struct {
    std::string line;
    const char* want;  // nullptr: skipped without an answer
  } cases[] = {
      {"this is plain text", nullptr},
      {"{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\",\"params\":{\"s\":\"\xC3\x28\"}}", nullptr},
      {std::string(100000, '[') + std::string(100000, ']'), nullptr},
      {R"({"jsonrpc":"2.0","method":"notifications/made_up"})", nullptr},
      {R"({"hello":"world"})", kInvalidRequest},
      {"[" + request("1", "ping") + "]", kInvalidRequest},
      {request("null", "ping"), kInvalidRequest},
      {request("true", "ping"), kInvalidRequest},
      {request("1.5", "ping"), kInvalidRequest},
      {request("[1]", "ping"), kInvalidRequest},
      {request("{}", "ping"), kInvalidRequest},
      {request("\"abc\"", "ping"), R"({"jsonrpc":"2.0","id":"abc","result":{}})"},
      {request("-7", "ping"), R"({"jsonrpc":"2.0","id":-7,"result":{}})"},
      {request("9007199254740993", "ping"), R"({"jsonrpc":"2.0","id":9007199254740993,"result":{}})"},
  };
  // Only cases with an expected reply read a line; skipped cases read nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 100));
    serve.send(c.line);
    if (c.want != nullptr) {
      EXPECT_EQ(serve.child().read_line(), c.want);
    }
  }
  // Nothing was answered for the skipped lines: the next line out is this one's.
  serve.send(request("\"last\"", "ping"));
  EXPECT_EQ(serve.child().read_line(), R"({"jsonrpc":"2.0","id":"last","result":{}})");
  EXPECT_EQ(serve.finish().status, 0);
}

// The fast call is sent second but answered first, so replies go out as calls finish and not in
// the order they arrived.
TEST(ServeConcurrency, ResponsesInFinishingOrder) {
  PageServer pages;
  Serve serve(pages);
  serve.send(initialize());
  ASSERT_TRUE(serve.response().has_value());
  serve.send(extract_call("\"slow\"", pages.url("/slow?ms=800")));
  serve.send(extract_call("\"fast\"", pages.url("/page")));
  auto first = serve.response();
  auto second = serve.response();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->at("id"), "fast");
  EXPECT_EQ(second->at("id"), "slow");
  EXPECT_EQ(serve.finish().status, 0);
}

// The call with id 1 is cancelled while its 300ms page is still loading. Its reply never appears,
// even after the 600ms call and the exit.
TEST(ServeConcurrency, CancelledRequestIsNeverAnswered) {
  PageServer pages;
  Serve serve(pages);
  serve.send(initialize());
  ASSERT_TRUE(serve.response().has_value());
  serve.send(extract_call("1", pages.url("/slow?ms=300")));
  serve.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  serve.send(extract_call("2", pages.url("/slow?ms=600")));
  auto answer = serve.response();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->at("id"), 2);
  EXPECT_EQ(serve.finish().status, 0);
  EXPECT_EQ(serve.child().stdout_text().find(R"("id":1,)"), std::string::npos);
}

// With a 2000ms drain, a 1000ms page is still answered after input ends. An 8000ms page is dropped
// with a warning, and the exit comes after about the drain time, well before the page is ready.
TEST(ServeConcurrency, InputEndsWhileACallRuns) {
  PageServer pages;
  const struct {
    const char* name;
    int page_ms;
    bool answered;
  } cases[] = {
      {"finishes within the drain", 1000, true},
      {"outlasts the drain", 8000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An abandoned request still holds its pending page fetch when the
    // process ends; that memory goes with the process, which a leak checker
    // would report.
    Serve serve(pages, {{"SARVEL_SERVE_DRAIN_MS", "2000"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    serve.send(initialize());
    ASSERT_TRUE(serve.response().has_value());
    serve.send(extract_call("1", pages.url("/slow?ms=" + std::to_string(c.page_ms))));
    // Gives the call time to reach the server before stdin is closed.
    std::this_thread::sleep_for(100ms);
    const auto closed = std::chrono::steady_clock::now();
    auto exit = serve.finish();
    const auto took = std::chrono::steady_clock::now() - closed;
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    const bool answered = serve.child().stdout_text().find(R"("id":1,)") != std::string::npos;
    EXPECT_EQ(answered, c.answered);
    const bool warned =
        serve.child().stderr_text().find(" WARN sarvel_desktop::mcp: timed out draining in-flight responses\n") !=
        std::string::npos;
    EXPECT_EQ(warned, !c.answered) << serve.child().stderr_text();
    if (!c.answered) {
      // 1900ms leaves some slack for timers just under the 2000ms drain.
      EXPECT_GE(took, 1900ms);
      EXPECT_LT(took, 5s);
    }
  }
}

// SIGTERM ends the process by that signal within 2s, even with a 3s page fetch still running.
TEST(ServeShutdown, SigtermEndsAtOnce) {
  PageServer pages;
  Serve serve(pages);
  serve.send(initialize());
  ASSERT_TRUE(serve.response().has_value());
  serve.send(extract_call("1", pages.url("/slow?ms=3000")));
  std::this_thread::sleep_for(100ms);
  serve.child().kill(SIGTERM);
  auto exit = serve.child().wait(2s);
  EXPECT_FALSE(exit.exited);
  EXPECT_EQ(exit.signal, SIGTERM);
}

// A UTC timestamp with microseconds, the level padded to five characters, then a target that
// starts with a non-space character.
const std::regex kLogLine(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) \S.*)");

// The line must start the output or follow a newline. The two spaces before WARN come from padding
// the level to five characters.
const std::regex kNoKeyLine(
    R"((^|\n)\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z  WARN sarvel_desktop: no Sarvel API key configured; )"
    R"(search tools will prompt for setup\n)");

// An unset filter shows warnings only. An empty filter or one made only of commas shows nothing. A
// filter with an unreadable piece, or one that is not UTF-8, falls back to warnings. A target
// filter does not cover a name that merely begins with it.
TEST(ServeLogging, FilterFromTheEnvironment) {
  PageServer pages;
  const struct {
    const char* name;
    std::optional<std::string> filter;
    bool warning;
    bool info;  // "Service initialized as server"
  } cases[] = {
      {"unset", std::nullopt, true, false},
      {"empty enables nothing", "", false, false},
      {"only commas", ",,", false, false},
      {"a bad piece means warn", "info,no good", true, false},
      {"not UTF-8 means warn", std::string("info\xff"), true, false},
      {"info", "info", true, true},
      {"own target off", "info,sarvel_desktop=off", false, false},
      {"a sibling target is not covered", "sarvel_desktopx=trace", false, false},
      {"own target at info", "sarvel_desktop=info", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve serve(pages, {{"SARVEL_LOG", c.filter}});
    serve.send(initialize());
    ASSERT_TRUE(serve.response().has_value());
    EXPECT_EQ(serve.finish().status, 0);
    const std::string err = serve.child().stderr_text();
    EXPECT_EQ(std::regex_search(err, kNoKeyLine), c.warning) << err;
    // Two spaces before INFO, because the level is padded to five characters here too.
    EXPECT_EQ(err.find("  INFO sarvel_desktop::mcp: Service initialized as server\n") != std::string::npos, c.info)
        << err;
    // Every line is a log line: time, level, target; no colour.
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
      // Each stderr line must match kLogLine in full and contain no escape character, so no colour
      // codes are written.
      EXPECT_TRUE(std::regex_match(line, kLogLine))
          << line;
      EXPECT_EQ(line.find('\x1b'), std::string::npos);
    }
  }
}

// At debug level, a line that is not JSON is logged and skipped, and the end of input and the
// close are logged. Because a key is set, no missing-key warning appears.
TEST(ServeLogging, DebugLinesForSkippedInput) {
  PageServer pages;
  Serve serve(pages, {{"SARVEL_LOG", "debug"}, {"SARVEL_API_KEY", "srv_test"}});
  serve.send(initialize());
  ASSERT_TRUE(serve.response().has_value());
  serve.send("not json");
  serve.send(request("1", "ping"));
  ASSERT_TRUE(serve.response().has_value());
  EXPECT_EQ(serve.finish().status, 0);
  const std::string err = serve.child().stderr_text();
  EXPECT_NE(err.find("DEBUG sarvel_desktop::mcp: skipping a line that is not JSON\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" INFO sarvel_desktop::mcp: input stream terminated\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" INFO sarvel_desktop::mcp: serve finished reason=closed\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("no Sarvel API key configured"), std::string::npos);
}

}  // namespace
}  // namespace sarvel
